// svc_liqdat_qry: the fund-sales counter's flow query. Checks branch, account and clear password,
// then serves one page of entrusts, deals or shares as a counter reply packet inside <ret_pack>.
#include <vector>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "package_text.h"
#include "service_table.h"
#include "world/world_schema.h"

namespace gtquery::world {

namespace {

constexpr int kMaxRequestNum = 10000;

std::string Field(const std::string& text) { return text + '\x01'; }

std::optional<int64_t> Number(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    auto n = TryStrToInt64(Trim(*v));
    return n;
}

}  // namespace

ServiceOutcome CounterQueryService(const ServiceCall& call) {
    const std::string& req = call.request;
    std::string account = Trim(PackageValue(req, "vc_capital_account").value_or(""));
    auto branch = Number(PackageValue(req, "l_branch_serial_no"));
    std::string password = PackageValue(req, "vc_capital_password").value_or("");
    auto queryType = Number(PackageValue(req, "query_type"));
    if (account.empty()) return ServiceOutcome::Fail("请求缺少资金账号vc_capital_account");
    if (!branch) return ServiceOutcome::Fail("营业部序号l_branch_serial_no无效");
    if (!queryType) return ServiceOutcome::Fail("查询类型query_type无效");

    auto& db = call.session.Counter();
    auto acc = db.Kept("SELECT branch_serial_no, password, failing FROM accounts WHERE capital_account = ?1");
    acc.Bind(1, account);
    if (!acc.Step()) return ServiceOutcome::Fail("资金账号[" + account + "]在柜台不存在");
    if (acc.Int(0) != *branch)
        return ServiceOutcome::Fail("资金账号[" + account + "]不属于营业部[" + IntToStr(*branch) + "]");
    if (acc.Text(1) != password) return ServiceOutcome::Fail("资金账号[" + account + "]密码错误");
    if (acc.Int(2) != 0 || call.settings.faults.failingAccounts.count(account))
        return ServiceOutcome::Fail("资金账号[" + account + "]柜台处理失败：账户状态异常");

    int64_t requestNum = Number(PackageValue(req, "request_num")).value_or(1000);
    if (requestNum < 1 || requestNum > kMaxRequestNum)
        return ServiceOutcome::Fail("请求行数request_num超出范围[1," + IntToStr(kMaxRequestNum) + "]");
    int64_t position = 0;
    std::string positionText = Trim(PackageValue(req, "position_str").value_or(""));
    if (!positionText.empty() && !call.settings.faults.ignorePositionStr) {
        auto p = TryStrToInt64(positionText);
        if (!p || *p < 0) return ServiceOutcome::Fail("定位串position_str无效：" + positionText);
        position = *p;
    }

    const std::vector<std::string>* columns = nullptr;
    std::string table, dateCond;
    switch (*queryType) {
        case 18: table = "entrusts", columns = &CounterEntrustColumns(), dateCond = "l_date = ?4"; break;
        case 5: table = "entrusts", columns = &CounterEntrustColumns(), dateCond = "l_date < ?4"; break;
        case 6: table = "deals", columns = &CounterDealColumns(), dateCond = "l_date = ?4"; break;
        case 17: table = "deals", columns = &CounterDealColumns(), dateCond = "l_date < ?4"; break;
        case 21: table = "shares", columns = &CounterShareColumns(); break;
        default: return ServiceOutcome::Fail("不支持的查询类型query_type[" + IntToStr(*queryType) + "]");
    }
    int64_t beginDate = 0, endDate = 0;
    if (!dateCond.empty()) {
        auto b = Number(PackageValue(req, "begin_date"));
        auto e = Number(PackageValue(req, "end_date"));
        if (!b || !e) return ServiceOutcome::Fail("查询类型[" + IntToStr(*queryType) + "]需要begin_date和end_date");
        beginDate = *b, endDate = *e;
    }

    if (call.settings.faults.malformedAccounts.count(account)) {
        // A packet that declares one row and then ends early.
        return ServiceOutcome::Ok(
            PackageItem("ret_pack", Field("2") + Field("1") + Field("fund_code") + Field("shares") + Field("000001")));
    }

    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns->size(); ++i) sql += (i ? ", " : "") + (*columns)[i];
    sql += " FROM " + table + " WHERE capital_account = ?1 AND position > ?2";
    // The unary + keeps the range out of the index choice: for a day's query the index then gives the
    // account's rows of that day in position order, and the page stops after its last row unsorted.
    if (!dateCond.empty()) sql += " AND +l_date BETWEEN ?5 AND ?6 AND " + dateCond;
    sql += " ORDER BY position LIMIT ?3";
    // One of five texts: compiled once per handle, as the counter would keep its cursors.
    auto st = db.Kept(sql.c_str());
    st.Bind(1, account).Bind(2, position).Bind(3, requestNum);
    if (!dateCond.empty()) {
        int64_t today = 0;
        {
            auto t = db.Kept("SELECT today FROM counter_info");
            if (t.Step()) today = StrToInt64Def(t.Text(0), 0);
        }
        st.Bind(4, today).Bind(5, beginDate).Bind(6, endDate);
    }
    std::string body;
    int64_t rows = 0;
    while (st.Step()) {
        for (size_t i = 0; i < columns->size(); ++i) {
            const std::string_view value = st.TextView(int(i));
            // A STRING reply cannot carry a NUL byte (the caller's copy ends there) and a packet value
            // cannot carry its terminator: such a value is refused, never sent cut or shifted.
            if (value.find_first_of(std::string_view("\0\x01", 2)) != std::string_view::npos)
                return ServiceOutcome::Fail("柜台数据无法发送：" + table + "第" + IntToStr(rows + 1) + "行列" +
                                            (*columns)[i] + "含有NUL或0x01字节");
            body.append(value);
            body += '\x01';
        }
        ++rows;
    }
    std::string packet = Field(IntToStr(int64_t(columns->size()))) + Field(IntToStr(rows));
    for (const auto& c : *columns) packet += Field(c);
    packet += body;
    std::string reply = PackageItem("ret_pack", packet);
    if (call.settings.faults.truncatedAccounts.count(account)) {
        // A reply whose tail was lost: it ends inside the packet, before </ret_pack>.
        const size_t head = std::string("<ret_pack>").size();
        reply.resize(head + packet.size() / 2);
    }
    return ServiceOutcome::Ok(reply);
}

}  // namespace gtquery::world

#include "settle/out_settle.h"

#include <memory>
#include <optional>
#include <vector>

#include "common/convert.h"
#include "common/failure.h"
#include "counter/pass_observer.h"
#include "service/kx_package.h"
#include "settle/settle_calls_in_flight.h"
#include "settle/settle_record_lines.h"

namespace gtquery {

namespace {

const char* const kSettleService = "svc_SettleMgt";

// The text ends in an open comparison, so a date must follow directly. Rows qualify when either
// settle flag is '1', which is why a request may cover cash, stock or both.
const char* const kSelectHead =
    "select a.l_serial_no,a.l_fund_id,a.l_basecombi_id,a.vc_original_no,a.l_busin_flag,a.en_settle_balance, "
    "a.l_settle_amount,a.c_entrust_direction,a.c_cash_enable_change_flag,a.c_stock_enable_change_flag,"
    "a.c_market_no,a.C_SETTLE_TYPE,a.C_BUSIN_PRO_TYPE,a.c_cashsettle_flag,a.c_stocksettle_flag,a.vc_currency_no,"
    "a.vc_bind_seat,a.vc_stockholder_id,a.c_invest_type,a.vc_inter_code,a.c_stock_type,l_relate_no,c_clear_speed,"
    "a.C_ENABLE_CHANGE_POINT,a.l_cash_enable_change_date,o.c_busin_type,nvl(a.l_settle_frozen_date, 0) "
    "l_settle_frozen_date,a.c_busin_class,a.l_trade_date,a.en_price,a.c_status,a.en_fee_total,a.C_STOCKSETTLE_FLAG,"
    "a.C_CASHSETTLE_FLAG,a.c_asset_settle_flag,a.l_stock_enable_change_date,vc_confirm_no,"
    "nvl(C_SETTLE_PROCESS, '!'),nvl(C_SECRSETTLE_PROCESS, '!')from tpendsettle a, tbusinflag o where "
    "a.l_busin_flag = o.l_busin_flag and (a.c_cashsettle_flag = '1' or a.c_stocksettle_flag = '1')and "
    "a.c_status <> '2' and a.L_SETTLE_DATE = ";

// The library's date enters the selection without quotes: it must be a plain yyyymmdd.
std::string CheckedDate(const std::string& date) {
    // The length is tested as well as the digits: "2024011" fails on length and "2024-1-1" on its
    // dashes, though the latter has eight characters.
    bool ok = date.size() == 8;
    for (char c : date) ok = ok && c >= '0' && c <= '9';
    if (!ok) throw Failure("_kxGetStrDate返回的日期[" + date + "]不是8位数字");
    return date;
}

std::string Selection(const SettleEnv& env) {
    std::string sql = kSelectHead;
    sql += CheckedDate(env.clock.DateText());
    sql += "\r\n";
    sql += "and a.l_trade_date =  ";
    sql += CheckedDate(env.clock.DateText());
    sql += "\r\n";
    sql += "and nvl(a.C_SETTLE_DFAULTD_STATUS, '0') = '0' ";
    sql += "and a.C_BUSIN_CLASS ='A' ";
    return sql;
}

// "0" none, "1" cash, "2" stock, "3" both. The selection guarantees one flag is "1"; any other
// flag value counts as "0".
std::string SettleContent(const std::string& stockFlag, const std::string& cashFlag) {
    // Stock weighs 2 and cash 1, so the sum keeps the combinations apart: stock "1" with cash "0"
    // gives "2", and both set give 2 + 1 = "3".
    int content = (stockFlag == "1" ? 2 : 0) + (cashFlag == "1" ? 1 : 0);
    return std::to_string(content);
}

// One record of the selection; a value is read (and may fail) when it is asked for.
struct SettleRecord {
    const SqlRows& rows;
    size_t row;
    std::string FieldText(const std::string& name) const { return rows.At(row, name).AsString(); }
};

// Fills the package for the record (the order of the request text).
void FillRequest(const SettleEnv& env, const SettleRecord& q, const TkxComputerInfo& computer, TkxPackage& p) {
    const std::string content = SettleContent(q.FieldText("C_STOCKSETTLE_FLAG"), q.FieldText("C_CASHSETTLE_FLAG"));
    p.Clear();
    p.SetValue("l_settle_content", content);
    p.SetValue("l_serial_no", q.FieldText("l_serial_no"));
    p.SetValue("l_settle_date", env.clock.DateText());
    p.SetValue("l_time", env.clock.TimeText());
    p.SetValue("l_fund_id", q.FieldText("l_fund_id"));
    const std::string combi = q.FieldText("l_basecombi_id");
    auto asset = env.house.CombiAsset(StrToInt(combi));
    if (!asset) throw Failure("组合[" + combi + "]不存在");
    p.SetValue("l_asset_id", std::to_string(*asset));
    p.SetValue("l_basecombi_id", combi);
    p.SetValue("vc_original_no", q.FieldText("vc_original_no"));
    p.SetValue("l_busin_flag", q.FieldText("l_busin_flag"));
    p.SetValue("en_settle_balance", q.FieldText("en_settle_balance"));
    p.SetValue("l_settle_amount", q.FieldText("l_settle_amount"));
    p.SetValue("c_entrust_direction", q.FieldText("c_entrust_direction"));
    p.SetValue("c_market_no", q.FieldText("c_market_no"));
    p.SetValue("C_SETTLE_TYPE", q.FieldText("C_SETTLE_TYPE"));
    p.SetValue("C_BUSIN_PRO_TYPE", q.FieldText("C_BUSIN_PRO_TYPE"));
    p.SetValue("vc_currency_no", q.FieldText("vc_currency_no"));
    p.SetValue("l_operator_no", env.house.OperatorNo());
    p.SetValue("vc_computer_name", computer.ComputerName);
    p.SetValue("vc_mac", computer.MacAddress);
    p.SetValue("vc_volserial_no", computer.VolumeSerial);
    p.SetValue("l_trade_date", q.FieldText("l_trade_date"));
    p.SetValue("en_price", q.FieldText("en_price"));
}

}  // namespace

void DoOutSettle(std::string& text, Sql& sql, Services& services, const SettleEnv& env, OutSettleReport* report,
                 IPassObserver* observer) {
    OutSettleReport counts;
    int step = 0;
    env.log.Write(5, "DoOutSettle开始调用交收服务做交收");
    text.clear();
    std::unique_ptr<TkxPackage> package;
    // Outlive the run's try block: calls still out when an error ends the run are waited for and their
    // outcome is written before the error.
    SettleRecordLines lines(env.log);
    std::optional<SettleCallsInFlight> calls;
    std::vector<std::string> names;  // of the records begun, in the selection's order
    std::vector<bool> failed;
    int32_t total = 0, answered = 0;

    // One answer in: its outcome line, then the record is done.
    auto take = [&](SettleAnswer answer) {
        const int stepBefore = step;
        step = 10;
        if (answer.error) std::rethrow_exception(answer.error);
        const size_t i = answer.index;
        if (answer.result >= 0) {
            ++counts.settled;
            lines.Add(i, 5, "待交割序号" + names[i] + " 调用交收服务svc_SettleMgt成功！");
        } else {
            const std::string reason = answer.reply.find("ORA-00054") != std::string::npos
                                           ? std::string("请稍后再处理，其他操作员正在操作")
                                           : answer.reply;
            lines.Add(i, 5, "待交割序号" + names[i] + "调用交收服务svc_SettleMgt失败，失败原因：" + reason);
            failed[i] = true;
            ++counts.failed;
            if (observer) observer->ClosingCallFailed();
        }
        lines.Done(i);
        ++answered;
        if (env.progress) env.progress->Progress(answered, total);
        step = stepBefore;
    };

    if (observer) observer->SettlementBegins();
    try {
        step = 1;
        // The library's connection name; the gateway's requests do not carry it.
        env.house.DbName();
        step = 2;
        package = std::make_unique<TkxPackage>();
        const TkxComputerInfo computer = env.house.ComputerInfo();
        const size_t slots = env.settings ? static_cast<size_t>(env.settings->InFlight()) : 1;
        const std::string selection = Selection(env);
        env.log.Write(5, "转换机交收查询Sql:" + selection);
        step = 6;
        const SqlRows rows = sql.Query(selection);
        step = 7;
        total = static_cast<int32_t>(rows.RowCount());
        if (env.progress) env.progress->Progress(0, total);
        calls.emplace(services, slots, env.callThreads);
        step = 8;
        for (size_t record = 0; record < rows.RowCount(); ++record) {
            // A free slot first; answers already in are written as they come.
            while (calls->Outstanding() >= calls->Slots()) take(calls->Next());
            while (auto answer = calls->TryNext()) take(std::move(*answer));
            const SettleRecord current{rows, record};
            // Asked before every record's call: a lost lease or a stop sends nothing more, and the calls
            // out already end below.
            if (observer && !observer->ContinueClosing()) {
                counts.endedEarly = true;
                break;
            }
            names.emplace_back();
            failed.push_back(false);
            std::string& serial = names.back();
            try {
                serial = current.FieldText("l_serial_no");
                FillRequest(env, current, computer, *package);
            } catch (...) {
                // A value that cannot be converted, a missing combination: this record fails alone and
                // stays pending; the next ones are still handed over.
                if (serial.empty()) serial = "第" + std::to_string(record + 1) + "条记录";
                lines.Add(record, 0,
                          "待交割序号" + serial + "无法处理，未调用交收服务svc_SettleMgt，失败原因：" +
                              FailureMessage(std::current_exception()));
                lines.Done(record);
                failed.back() = true;
                ++counts.failed;
                step = 11;
                continue;
            }
            step = 9;
            std::string request = package->GetText();
            lines.Add(record, 5, std::string("调用交收服务") + kSettleService + ":" + request);
            step = 10;
            ++counts.handedOver;
            calls->Start(record, std::move(request));
            step = 11;
        }
        while (calls->Outstanding() > 0) take(calls->Next());
        std::string list;
        for (size_t i = 0; i < names.size(); ++i)
            if (failed[i]) list = list.empty() ? names[i] : list + "," + names[i];
        if (!list.empty()) {
            text = "代交割序号：" + list + ",调用交收服务失败";
            env.log.Write(5, text);
        }
    } catch (...) {
        text.clear();
        counts.error = "[errorCode=" + std::to_string(step) + "]DoOutSettle调用交收服务做交收失败" +
                       FailureMessage(std::current_exception());
        // The calls out already still end, and what they answered is written before the error.
        while (calls && calls->Outstanding() > 0) {
            try {
                take(calls->Next());
            } catch (...) {
            }
        }
        lines.Flush();
        env.log.Write(5, counts.error);
    }
    if (report) *report = counts;
}

}  // namespace gtquery

#include "counter/batch_import.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "counter/account_context.h"
#include "counter/counter_row_store.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/share_import.h"
#include "counter/unpack.h"
#include "log/task_log.h"

namespace gtquery {

namespace {

constexpr char kKeySep = '\x1f';

// The names the identity checks raise with, as the per-row duplicate checks do.
constexpr const char* kEntrustCheck = "CheckInsertGTEnt";
constexpr const char* kDealCheck = "CheckInsertGTDeal";

std::string Key(std::initializer_list<std::string_view> parts) {
    std::string k;
    for (std::string_view p : parts) {
        k.append(p);
        k += kKeySep;
    }
    return k;
}

// Oracle takes at most 1000 values in one IN list.
constexpr size_t kInListMax = 500;

// "(COLUMN in (v1,..) or COLUMN in (..))", values already checked numbers or quoted texts.
std::string InLists(const char* column, const std::vector<std::string>& values) {
    std::string sql = "(";
    for (size_t i = 0; i < values.size(); i += kInListMax) {
        if (i > 0) sql += " or ";
        sql += column;
        sql += " in (";
        for (size_t k = i; k < values.size() && k < i + kInListMax; ++k) {
            if (k > i) sql += ',';
            sql += values[k];
        }
        sql += ')';
    }
    return sql + ")";
}

}  // namespace

struct TPageBatch::Row {
    std::string key;             // entrusts: the whole identity; deals: date, branch, flag, fund
    std::string deliver, allot;  // deals: the optional parts of the identity
    bool deliverAny = false, allotAny = false;
    std::string date;      // the allotment date, a checked number
    std::string number;    // the entrust or delivery number, a checked number ("" for a deal without one)
    std::string fund;      // deals: the fund code of the identity
    int rowNo = 0;         // the reply row it comes from (1 for the page's first)
    std::string identity;  // the identity condition, checked as the per-row duplicate check does
    // What the insert is built from, once the row proves new: the reply's key values as read (the
    // entrust number or the delivery number in `replyNo`).
    std::string flag, status, replyNo, allotNo, allotDate, settleDate;
    bool switchOut = false;
    std::string statement;  // shares: the insert
    std::string del;        // shares: the delete by the row's key
};

TPageBatch::TPageBatch(BatchRows rows, const AccountContext& account, std::string label, std::string where)
    : rows_(rows), account_(account), label_(std::move(label)), where_(std::move(where)) {}

TPageBatch::~TPageBatch() = default;

std::string TPageBatch::RowFailure(const TUnPackEx& row, int rowNo) const {
    const TField* position = row.FindField("position_str");
    return where_ + "第" + IntToStr(rowNo) +
           "行(position_str=" + (position ? position->AsString() : std::string("<无>")) + ")导入失败：" +
           FailureMessage(std::current_exception());
}

bool TPageBatch::Add(const TUnPackEx& row, int rowNo) {
    if (!stop_.empty()) return false;
    auto col = [&](const char* name) { return row.FieldByName(name).AsString(); };
    const std::string& branch = account_.branchCode;
    if (pending_.empty()) pending_.reserve(static_cast<size_t>(std::max(row.RecordCount(), 0)));
    try {
        if (rows_ == BatchRows::Entrusts) {
            EntrustKeyFields k = ReadEntrustKeyFields(row);
            Row r;
            r.identity = EntrustIdentity(k.allotDate, branch, k.flag, k.entrustNo, k.allotNo);
            r.key = Key({CanonicalNumber(k.allotDate), CanonicalNumber(branch), k.flag, CanonicalNumber(k.entrustNo),
                         k.allotNo});
            r.date = Trim(k.allotDate);
            r.number = SqlNumber(k.entrustNo, "ENTRUST_NO", kEntrustCheck);
            r.rowNo = rowNo;
            r.flag = std::move(k.flag);
            r.status = std::move(k.status);
            r.replyNo = std::move(k.entrustNo);
            r.allotNo = std::move(k.allotNo);
            r.allotDate = std::move(k.allotDate);
            pending_.push_back(std::move(r));
        } else if (rows_ == BatchRows::Deals) {
            CheckRowHasNoNul(row, "TCOUNTEROPENFUNDDEAL");
            std::string flag = col("business_flag");
            if (flag.empty()) flag = "-1";
            const std::string deliverNo = col("deliver_no");
            const std::string allotNo = col("allotno");
            if (flag == "143" && row.FieldByName("dividend_way").AsInteger() == 1) flag = "443";
            const std::string settleDate = account_.interfaceKind == "2" ? col("valid_date") : std::string();
            const std::string deliver = CanonicalNumber(Trim(deliverNo));
            auto add = [&](const std::string& f, const std::string& allotDate, const std::string& fundCode,
                           bool switchOut) {
                Row r;
                r.identity = DealIdentity(allotDate, branch, f, deliverNo, allotNo, fundCode);
                r.key = Key({CanonicalNumber(allotDate), CanonicalNumber(branch), CanonicalNumber(f), fundCode});
                r.deliver = deliver;
                r.allot = allotNo;
                r.deliverAny = deliver.empty();
                r.allotAny = Trim(allotNo).empty();
                r.date = Trim(allotDate);
                if (!deliver.empty()) r.number = SqlNumber(deliverNo, "DELIVER_NO", kDealCheck);
                r.fund = fundCode;
                r.rowNo = rowNo;
                r.flag = f;
                r.replyNo = deliverNo;
                r.allotNo = allotNo;
                r.allotDate = allotDate;
                r.settleDate = settleDate;
                r.switchOut = switchOut;
                pending_.push_back(std::move(r));
            };
            if (flag == "136") {
                const std::string transCode = col("trans_code");
                add("137", col("allotdate"), transCode, true);
                flag = "138";
            }
            const std::string fundCode = col("fund_code");
            add(flag, col("allotdate"), fundCode, false);
        } else {
            std::string fundCode;
            Row r;
            r.statement = BuildShareInsert(row, account_, fundCode);
            r.del = BuildShareDelete(account_, fundCode);
            pending_.push_back(std::move(r));
        }
        return true;
    } catch (...) {
        stop_ = RowFailure(row, rowNo);
        return false;
    }
}

std::string TPageBatch::BuildInsert(ICounterRowStore& store, const TUnPackEx& row, const Row& r) const {
    if (rows_ == BatchRows::Entrusts)
        return BuildEntrustInsert(
            EntrustColumns(store, row, account_, r.flag, r.status, r.replyNo, r.allotNo, r.allotDate), r.identity);
    return BuildDealInsert(
        DealColumns(store, row, account_, r.flag, r.replyNo, r.allotNo, r.allotDate, r.settleDate, r.switchOut),
        r.identity);
}

std::string TPageBatch::IdentityRead(BatchRows rows, const std::string& branchNumber,
                                     const std::vector<std::string>& dates, const std::vector<std::string>& numbers,
                                     const std::vector<std::string>& anyNumberFunds) {
    std::string sql =
        rows == BatchRows::Entrusts
            ? "select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,ENTRUST_NO,ALLOTNO from TCOUNTEROPENFUNDENT"
            : "select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL";
    sql += " where BRANCH_NO=" + branchNumber + " and " + InLists("ALLOTDATE", dates);
    const char* numberColumn = rows == BatchRows::Entrusts ? "ENTRUST_NO" : "DELIVER_NO";
    if (rows == BatchRows::Deals && !anyNumberFunds.empty()) {
        std::vector<std::string> quoted;
        quoted.reserve(anyNumberFunds.size());
        for (const std::string& f : anyNumberFunds) quoted.push_back(QuoteSql(f));
        // An empty fund code is stored as null by Oracle, which no IN list finds.
        const bool emptyFund =
            std::find(anyNumberFunds.begin(), anyNumberFunds.end(), std::string()) != anyNumberFunds.end();
        const std::string funds =
            emptyFund ? "(" + InLists("FUND_CODE", quoted) + " or FUND_CODE is null)" : InLists("FUND_CODE", quoted);
        sql += numbers.empty() ? " and " + funds : " and (" + InLists(numberColumn, numbers) + " or " + funds + ")";
    } else if (!numbers.empty()) {
        sql += " and " + InLists(numberColumn, numbers);
    }
    return sql;
}

void TPageBatch::SendBlock(ICounterRowStore& store, std::vector<std::string>& statements,
                           std::vector<std::string>& logged) {
    if (statements.empty()) return;
    const bool shares = rows_ == BatchRows::Shares;
    if (!shares)
        for (const std::string& s : logged) LogTask(5, label_ + s);
    try {
        store.RunSQL(BuildAtomicBlock(statements));
    } catch (const StoreFailure& f) {
        throw StoreFailure(where_ + "批量写入失败：" + f.message(), f.DatabaseMessage());
    } catch (...) {
        throw Failure(where_ + "批量写入失败：" + FailureMessage(std::current_exception()));
    }
    if (shares)
        for (const std::string& s : logged) LogTask(5, "份额核对查询插入sql：" + s);
    stored_ += static_cast<int>(logged.size());
    statements.clear();
    logged.clear();
}

void TPageBatch::Send(ICounterRowStore& store, TUnPackEx& reader) {
    std::vector<std::string> statements;
    if (rows_ == BatchRows::Shares) {
        std::vector<std::string> logged;
        for (Row& r : pending_) {
            statements.push_back(std::move(r.del));
            statements.push_back(r.statement);
            logged.push_back(std::move(r.statement));
        }
        SendBlock(store, statements, logged);
        if (!stop_.empty()) throw Failure(stop_);
        return;
    }

    // What is stored already: one read for the page, by branch, allotment dates and the rows' entrust
    // (delivery) numbers; a deal without a delivery number matches any of its fund, so for such a
    // row the read takes every stored row of its fund on those dates.
    std::set<std::string> entrusts;
    std::multimap<std::string, std::pair<std::string, std::string>> deals;
    if (!pending_.empty()) {
        std::set<std::string> dateSet, numberSet, fundSet;
        for (const Row& r : pending_) {
            dateSet.insert(r.date);
            if (!r.number.empty())
                numberSet.insert(r.number);
            else if (rows_ == BatchRows::Deals)
                fundSet.insert(r.fund);
        }
        const std::vector<std::string> dates(dateSet.begin(), dateSet.end());
        const std::vector<std::string> numbers(numberSet.begin(), numberSet.end());
        const std::vector<std::string> funds(fundSet.begin(), fundSet.end());
        const std::string branch = SqlNumber(account_.branchCode, "BRANCH_NO",
                                             rows_ == BatchRows::Entrusts ? "CheckInsertGTEnt" : "CheckInsertGTDeal");
        const std::string read = IdentityRead(rows_, branch, dates, numbers, funds);
        LogTask(5, "BatchIdentities-sql =" + read);
        std::vector<std::vector<std::string>> stored;
        try {
            stored = store.FetchRows(read);
        } catch (const StoreFailure& f) {
            throw StoreFailure(where_ + "读取已存流水失败：" + f.message(), f.DatabaseMessage());
        } catch (...) {
            throw Failure(where_ + "读取已存流水失败：" + FailureMessage(std::current_exception()));
        }
        LogTask(5, "BatchIdentities-count =" + IntToStr(static_cast<int32_t>(stored.size())));
        // Numbers compare as numbers, as the per-row check's do: a branch "0101" is the stored 101.
        for (auto& v : stored) {
            v.resize(6);
            if (rows_ == BatchRows::Entrusts)
                entrusts.insert(Key({CanonicalNumber(v[0]), CanonicalNumber(v[1]), v[2], CanonicalNumber(v[3]), v[4]}));
            else
                deals.emplace(Key({CanonicalNumber(v[0]), CanonicalNumber(v[1]), CanonicalNumber(v[2]), v[3]}),
                              std::make_pair(CanonicalNumber(v[4]), v[5]));
        }
    }
    // A row is known when a stored row (or a row of this page before it) has its identity: numbers
    // as numbers, texts as the database keeps them (a null as the empty text); a row that still only
    // differs in form is sent again and its conditional insert decides.
    auto known = [&](const Row& r) {
        if (rows_ == BatchRows::Entrusts) return entrusts.count(r.key) > 0;
        auto [a, b] = deals.equal_range(r.key);
        for (auto it = a; it != b; ++it)
            if ((r.deliverAny || it->second.first == r.deliver) && (r.allotAny || it->second.second == r.allot))
                return true;
        return false;
    };
    // Only a new row's insert is built, from its reply row: the reader is walked again from the
    // page's first row, and left past its last as the walk of Add left it.
    struct Rewalk {
        TUnPackEx& reader;
        ~Rewalk() {
            while (!reader.Eof()) reader.Next();
        }
    } rewalk{reader};
    reader.First();
    int at = 1;
    for (const Row& r : pending_) {
        if (known(r)) continue;
        for (; at < r.rowNo && !reader.Eof(); ++at) reader.Next();
        std::string insert;
        try {
            insert = BuildInsert(store, reader, r);
        } catch (...) {
            const std::string failure = RowFailure(reader, r.rowNo);
            SendBlock(store, statements, statements);
            throw Failure(failure);
        }
        statements.push_back(std::move(insert));
        if (rows_ == BatchRows::Entrusts)
            entrusts.insert(r.key);
        else
            deals.emplace(r.key, std::make_pair(r.deliver, r.allot));
    }
    SendBlock(store, statements, statements);
    if (!stop_.empty()) throw Failure(stop_);
}

}  // namespace gtquery

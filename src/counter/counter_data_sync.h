#pragma once
// One synchronisation pass between the trading database and the fund-sales counter: the business
// date, the account list, the counter queries of every account (svc_liqdat_qry) and the import of
// their entrusts, deals and fund shares into the counter mirror tables.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/variant.h"
#include "counter/counter_sync_env.h"
#include "gateway/sql.h"
#include "service/services.h"

namespace gtquery {

class TkxPackage;
class TUnPackEx;
struct AccountContext;
struct CounterQueryKind;
class CounterSyncStore;
class IPassObserver;

// Not thread-safe: one pass at a time, on the thread that runs it. With [Counter] Workers above 1 the
// accounts are run by workers of their own (counter/account_workers.h), each a TCounterDataSync of its
// own on a connection of its own; the observer is then called from their threads too.
class TCounterDataSync {
public:
    // Probes the database with "select sysdate from dual ". Never raises: a failure writes
    // "TCounterDataSync.Create失败" at level 0; its pass then fails at the first statement that fails.
    // `sql` (its statements and the duplicate counts) and `services` (svc_liqdat_qry) outlive it;
    // `env` (outlives it) are the in-house libraries, the clock and the settings; `observer` (may be
    // null, not owned) hears how the pass goes and may end it early.
    TCounterDataSync(Sql& sql, Services& services, const CounterSyncEnv& env, IPassObserver* observer = nullptr);
    ~TCounterDataSync();
    TCounterDataSync(const TCounterDataSync&) = delete;
    TCounterDataSync& operator=(const TCounterDataSync&) = delete;

    // One pass. 0 when the whole account list was run through (message names the accounts whose
    // queries or imports failed, if any); -1 when the pass was aborted (message =
    // "导入委托成交流水数据发生异常" + the failure's text); kImportEndedEarly when the observer ended it
    // early (message says how many accounts were done). message is left as passed when nothing failed. Never throws: what
    // was stored before a failure stays stored, and the next pass skips it by the duplicate checks.
    int32_t ImportCounterData(std::string& message);

    // A SELECT, returning the first field of its first row; raises
    // "执行SQL：" + sql + " 时，记录未找到！" when there is no row.
    Variant QueryFirstValue(const std::string& sql);
    // A statement without rows; a failure becomes " 执行sql失败:" + message + " sql: " + sql.
    void RunSQL(const std::string& sql);
    // A SELECT's every row, every value as text. Fails with the Sql's texts.
    std::vector<std::vector<std::string>> FetchRows(const std::string& sql);

    // Adds item to the comma-separated list unless ",item," already occurs in ",list,".
    static void AppendUnique(std::string& list, const std::string& item);
    // The trading day `offset` trading days from `date` on the calendar of `market`; date itself when
    // the calendar has none.
    int32_t OffsetTradeDate(int32_t date, int32_t offset, const std::string& market) const;

    // Rows asked per counter request.
    static constexpr int32_t kRequestNum = 1000;
    // The head of the message's list of accounts whose rows could not be stored (a value refused by
    // the checks or the database, a lock): their counter queries had succeeded.
    static constexpr const char* kStoreFailedAccounts = "柜台流水入库失败的资金帐号：";

private:
    struct AccountRow;
    class AccountWorker;
    // One account's row of the account list; a null number reads as 0, as the dataset's field does.
    AccountRow ReadAccountRow(const SqlRows& accounts, size_t at) const;
    // Runs the accounts on `workers` workers; what failed is added to the lists in list order.
    void RunAccountsSideBySide(const SqlRows& accounts, int32_t workers, std::string& failedAccounts, int32_t& done,
                               bool& endedEarly);
    // A worker's copy of the pass's state (dates, settings, workstation facts).
    void AdoptPass(const TCounterDataSync& pass);
    // How an account's query (or the whole account) ended: done, failed (a request or its reply;
    // already logged), store failed (the import of one of its rows; already logged) or interrupted
    // because the observer ended the pass. RunAccount reports a store failure as Failed.
    enum class QueryOutcome { Done, Failed, Interrupted, StoreFailed };
    QueryOutcome RunAccount(const AccountRow& account, std::string& failedAccounts);
    // Runs one counter query with its pages, at most maxPages_.
    QueryOutcome RunCounterQuery(const AccountRow& account, const CounterQueryKind& kind, int32_t beginDate,
                                 int32_t endDate, int32_t& declaredRows);
    // The observer's answer between two accounts or two pages (true without an observer).
    bool ContinuePass();
    // A page's rows with batched writes; StoreFailed (logged) when a row or the block failed.
    QueryOutcome ImportPageBatched(const CounterQueryKind& kind, TUnPackEx& reader, const AccountRow& account,
                                   const std::string& where);
    // A row that could not be stored (`where` names it; empty when the failure's text does): logs it
    // and gives StoreFailed, or, when the database refuses statements as such (not this row's value
    // or a lock), logs the database's message and ends the synchronisation by raising.
    QueryOutcome RowFailed(const std::string& where, const std::exception_ptr& e);

    // Constant after construction (the Sql, the services and the observer are not owned).
    Sql& sql_;
    Services& services_;
    const CounterSyncEnv env_;
    std::unique_ptr<TkxPackage> package_;
    std::unique_ptr<CounterSyncStore> store_;
    IPassObserver* observer_ = nullptr;
    // State of the running pass, set again at the start of each.
    int32_t initDate_ = 0;
    int32_t prevTradeDay_ = 0;
    int32_t requestNum_ = kRequestNum;
    int32_t maxPages_ = 1000;
    bool batchWrites_ = false;
    int32_t requestsSent_ = 0;  // counter requests of this pass so far
    std::string ipAddress_, macAddress_, volumeSerial_;
    std::string storeFailedAccounts_;  // comma-separated, each once
};

}  // namespace gtquery

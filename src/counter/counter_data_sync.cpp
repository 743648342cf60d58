#include "counter/counter_data_sync.h"

#include <set>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "counter/account_context.h"
#include "counter/account_workers.h"
#include "counter/batch_import.h"
#include "counter/business_date.h"
#include "counter/counter_request.h"
#include "counter/counter_row_store.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/pass_observer.h"
#include "counter/share_import.h"
#include "counter/unpack.h"
#include "log/task_log.h"
#include "platform/os/os.h"
#include "service/kx_package.h"

namespace gtquery {

namespace {

// The end of the synchronisation on a database that refuses statements; carries the failure's text
// to the pass's trap.
class SyncEnded : public Failure {
public:
    using Failure::Failure;
};

// The accounts that trade open-end funds through a counter; a capital account may appear in several
// rows and is then queried once per row.
const std::string kAccountSql =
    std::string("SELECT B.L_SERIAL_NO,B.VC_BRANCH_CODE,B.c_outfund_interface,") + "A.VC_CAPITAL_ACCOUNT," +
    "A.VC_CAPITAL_PASSWORD " + "FROM TASSET A,TFUNDINFO C ,TSECURITIESBRANCH B " +
    "WHERE A.L_SECURITIES_BRANCH = B.L_SERIAL_NO " + "AND A.L_FUND_ID = C.L_FUND_ID " +
    "AND C.c_agent_type in ('1', '2')" + "AND B.C_DISTRIBUTION        = '1' " + "AND A.C_ASSET_STATUS       = '1' ";

// Clears the package first because package_ is reused for each page, and a field left from the
// previous request would otherwise go out again.
std::string RequestText(TkxPackage& package, const std::vector<CounterRequestItem>& items) {
    package.Clear();
    for (const auto& item : items) {
        if (item.isInteger) {
            package.SetIntValue(item.name, item.value);
        } else {
            package.SetValue(item.name, item.text);
        }
    }
    return package.GetText();
}

}  // namespace

// The row handlers' view of the database: duplicate counts as one value, statements and identity
// reads as the synchronisation's own.
class CounterSyncStore : public ICounterRowStore {
public:
    CounterSyncStore(TCounterDataSync& sync, Sql& sql, Clock& clock) : sync_(sync), sql_(sql), clock_(clock) {}
    Variant FetchValue(const std::string& sql) override {
        try {
            return sql_.Value(sql);
        } catch (...) {
            const std::string text = FailureMessage(std::current_exception());
            throw StoreFailure(text, text);
        }
    }
    void RunSQL(const std::string& sql) override { sync_.RunSQL(sql); }
    int32_t CurrentTime() override { return clock_.TimeOfDay(); }
    std::vector<std::vector<std::string>> FetchRows(const std::string& sql) override {
        try {
            return sync_.FetchRows(sql);
        } catch (...) {
            const std::string text = FailureMessage(std::current_exception());
            throw StoreFailure(text, text);
        }
    }

private:
    TCounterDataSync& sync_;
    Sql& sql_;
    Clock& clock_;
};

// Holds copies of the account's columns, taken before any import runs, so the queries of an
// account never read from query_ while RunSQL is using it. The password stays in its stored form
// here and is decrypted only when a request is built.
struct TCounterDataSync::AccountRow {
    std::string serialNo;
    std::string storedPassword;
    AccountContext context;
};

TCounterDataSync::TCounterDataSync(Sql& sql, Services& services, const CounterSyncEnv& env, IPassObserver* observer)
    : sql_(sql),
      services_(services),
      env_(env),
      package_(std::make_unique<TkxPackage>()),
      store_(std::make_unique<CounterSyncStore>(*this, sql_, env_.clock)),
      observer_(observer) {
    try {
        sql_.Query("select sysdate from dual ");
    } catch (...) {
        LogTask(0, "TCounterDataSync.Create失败");
    }
}

TCounterDataSync::~TCounterDataSync() = default;

Variant TCounterDataSync::QueryFirstValue(const std::string& sql) {
    const SqlRows rows = sql_.Query(sql);
    if (rows.RowCount() < 1 || rows.columns.empty()) throw Failure("执行SQL：" + sql + " 时，记录未找到！");
    return rows.At(0, 0);
}

void TCounterDataSync::RunSQL(const std::string& sql) {
    try {
        sql_.Execute(sql);
    } catch (...) {
        const std::string text = FailureMessage(std::current_exception());
        throw StoreFailure(" 执行sql失败:" + text + " sql: " + sql, text);
    }
}

std::vector<std::vector<std::string>> TCounterDataSync::FetchRows(const std::string& sql) {
    const SqlRows read = sql_.Query(sql);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(read.RowCount());
    for (size_t r = 0; r < read.RowCount(); ++r) {
        std::vector<std::string>& row = rows.emplace_back();
        for (size_t c = 0; c < read.columns.size(); ++c) row.push_back(read.At(r, c).AsString());
    }
    return rows;
}

int32_t TCounterDataSync::OffsetTradeDate(int32_t date, int32_t offset, const std::string& market) const {
    std::string calendar = env_.house.MarketCalendar(market);
    if (calendar.empty()) calendar = "00";
    const int32_t day = env_.house.TradeDay(date, calendar, offset, "1,3");
    return day == -1 ? date : day;
}

int32_t TCounterDataSync::ImportCounterData(std::string& message) {
    std::string failedAccounts;
    storeFailedAccounts_.clear();
    requestNum_ = kRequestNum;
    requestsSent_ = 0;
    try {
        const Variant initValue = QueryFirstValue("select sf_init_date from dual");
        initDate_ = initValue.AsInteger();
        // Nothing may be stored under a day the calendar does not have.
        if (!IsCalendarDate(initDate_))
            throw Failure("系统初始化日期sf_init_date[" + initValue.AsString() + "]不是有效日期");
        prevTradeDay_ = OffsetTradeDate(initDate_, -1, "6");
        LogTask(0, "系统现初始化日期[" + IntToStr(initDate_) + "]");
        LogTask(0, "上一交易日[" + IntToStr(prevTradeDay_) + "]");
        maxPages_ = env_.settings.MaxPages();
        batchWrites_ = env_.settings.BatchWrites();
        const int32_t workers = env_.settings.Workers();

        const TkxComputerInfo computer = env_.house.ComputerInfo();
        ipAddress_ = computer.IpAddress;
        macAddress_ = computer.MacAddress;
        volumeSerial_ = computer.VolumeSerial;

        const SqlRows accounts = sql_.Query(kAccountSql);
        const int32_t total = static_cast<int32_t>(accounts.RowCount());
        if (observer_) observer_->AccountsListed(total);
        int32_t done = 0;
        bool endedEarly = false;
        // Workers need connections of their own; without a way to make them the pass stays serial.
        if (workers > 1 && env_.workerConnections && accounts.RowCount() > 1) {
            RunAccountsSideBySide(accounts, workers, failedAccounts, done, endedEarly);
        } else {
            for (size_t at = 0; at < accounts.RowCount(); ++at) {
                if (done > 0 && !ContinuePass()) {
                    endedEarly = true;
                    break;
                }
                const QueryOutcome outcome = RunAccount(ReadAccountRow(accounts, at), failedAccounts);
                ++done;
                if (outcome == QueryOutcome::Interrupted) {
                    endedEarly = true;
                    break;
                }
            }
        }
        std::string failed;
        if (!Trim(failedAccounts).empty()) failed = "调用svc_liqdat_qry查询流水失败的资金帐号：" + failedAccounts;
        if (!Trim(storeFailedAccounts_).empty())
            failed += (failed.empty() ? "" : ";") + std::string(kStoreFailedAccounts) + storeFailedAccounts_;
        if (endedEarly) {
            // What was stored stays; the next pass goes on from the duplicate checks. Whether the pass
            // is still closed (a stop) or not (the right to run is lost) is the observer's to say.
            message = "柜台数据同步提前结束：已处理" + IntToStr(done) + "/" + IntToStr(total) + "个帐户";
            if (!failed.empty()) message += ";" + failed;
            return kImportEndedEarly;
        }
        if (!failed.empty()) message = failed;
        return 0;
    } catch (...) {
        message = "导入委托成交流水数据发生异常" + FailureMessage(std::current_exception());
        return -1;
    }
}

TCounterDataSync::AccountRow TCounterDataSync::ReadAccountRow(const SqlRows& accounts, size_t at) const {
    AccountRow row;
    const Variant& serialNo = accounts.At(at, "L_SERIAL_NO");
    row.serialNo = IntToStr(serialNo.IsNull() ? 0 : serialNo.AsInteger());
    row.context.branchCode = accounts.At(at, "VC_BRANCH_CODE").AsString();
    row.context.capitalAccount = accounts.At(at, "VC_CAPITAL_ACCOUNT").AsString();
    row.context.interfaceKind = accounts.At(at, "c_outfund_interface").AsString();
    row.context.initDate = initDate_;
    row.storedPassword = accounts.At(at, "VC_CAPITAL_PASSWORD").AsString();
    return row;
}

void TCounterDataSync::AdoptPass(const TCounterDataSync& pass) {
    initDate_ = pass.initDate_;
    prevTradeDay_ = pass.prevTradeDay_;
    requestNum_ = pass.requestNum_;
    maxPages_ = pass.maxPages_;
    batchWrites_ = pass.batchWrites_;
    ipAddress_ = pass.ipAddress_;
    macAddress_ = pass.macAddress_;
    volumeSerial_ = pass.volumeSerial_;
}

// A worker: a synchronisation object of its own on a connection of its own, running accounts of the
// pass's list. What an account's queries and imports failed is kept by the account's place in the list.
class TCounterDataSync::AccountWorker final : public IAccountWorker {
public:
    struct Failed {
        bool query = false;  // a counter request or its reply
        bool store = false;  // a row that could not be stored
    };
    AccountWorker(const TCounterDataSync& pass, const SqlRows& accounts, std::vector<Failed>& failed)
        : sql_(pass.env_.workerConnections->Open()),
          sync_(*sql_, pass.services_, pass.env_, nullptr),
          accounts_(accounts),
          failed_(failed) {
        sync_.AdoptPass(pass);
    }
    void RunAccount(size_t index, IPassObserver& report) override {
        sync_.observer_ = &report;
        sync_.storeFailedAccounts_.clear();
        std::string queryFailed;
        const AccountRow row = sync_.ReadAccountRow(accounts_, index);
        // Raises (ending every worker) where a serial pass would abort; the failed lists are then not reported.
        sync_.RunAccount(row, queryFailed);
        failed_[index] = Failed{!queryFailed.empty(), !sync_.storeFailedAccounts_.empty()};
    }

private:
    const std::unique_ptr<Sql> sql_;
    TCounterDataSync sync_;
    const SqlRows& accounts_;
    std::vector<Failed>& failed_;  // this worker writes only the entries of the accounts it runs
};

void TCounterDataSync::RunAccountsSideBySide(const SqlRows& accounts, int32_t workers, std::string& failedAccounts,
                                             int32_t& done, bool& endedEarly) {
    std::vector<AccountWorker::Failed> failed(accounts.RowCount());
    const AccountWorkersEnd end = RunAccountWorkers(
        accounts.RowCount(), workers,
        [&]() -> std::unique_ptr<IAccountWorker> { return std::make_unique<AccountWorker>(*this, accounts, failed); },
        observer_, [&](size_t at) { return accounts.At(at, "VC_CAPITAL_ACCOUNT").AsString(); });
    if (end.failure) std::rethrow_exception(end.failure);
    // In list order, as a serial pass lists them.
    for (size_t at = 0; at < failed.size(); ++at) {
        const std::string account = accounts.At(at, "VC_CAPITAL_ACCOUNT").AsString();
        if (failed[at].query) AppendUnique(failedAccounts, account);
        if (failed[at].store) AppendUnique(storeFailedAccounts_, account);
    }
    done = end.started;
    endedEarly = end.endedEarly;
}

// Without an observer nobody can end the pass, so it runs on.
bool TCounterDataSync::ContinuePass() { return !observer_ || observer_->ContinuePass(); }

TCounterDataSync::QueryOutcome TCounterDataSync::ImportPageBatched(const CounterQueryKind& kind, TUnPackEx& reader,
                                                                   const AccountRow& account,
                                                                   const std::string& where) {
    const BatchRows rows = kind.rows == CounterRows::Entrusts ? BatchRows::Entrusts
                           : kind.rows == CounterRows::Deals  ? BatchRows::Deals
                                                              : BatchRows::Shares;
    const MirrorTable table = rows == BatchRows::Entrusts ? MirrorTable::Entrusts
                              : rows == BatchRows::Deals  ? MirrorTable::Deals
                                                          : MirrorTable::Shares;
    TPageBatch batch(rows, account.context, kind.insertLabel ? kind.insertLabel : "", where);
    for (int rowNo = 1; !reader.Eof(); ++rowNo, reader.Next())
        if (!batch.Add(reader, rowNo)) break;
    std::exception_ptr failure;
    try {
        batch.Send(*store_, reader);
    } catch (...) {
        failure = std::current_exception();
    }
    // The rows before a failing one stay stored.
    if (observer_)
        for (int i = 0; i < batch.Stored(); ++i) observer_->RowStored(table);
    return failure ? RowFailed("", failure) : QueryOutcome::Done;
}

TCounterDataSync::QueryOutcome TCounterDataSync::RowFailed(const std::string& where, const std::exception_ptr& e) {
    const std::string text = FailureMessage(e);
    try {
        std::rethrow_exception(e);
    } catch (const StoreFailure& f) {
        if (ClassifyStoreRefusal(f.DatabaseMessage()) == StoreRefusal::Database) {
            // A database that refuses statements as such refuses every account's: the synchronisation
            // ends here (what was stored stays), and the next pass begins again.
            LogTask(0, where + "入库失败，数据库拒绝执行语句，本次同步结束：" +
                           (where.empty() ? text : f.DatabaseMessage()));
            throw SyncEnded(text);
        }
    } catch (...) {
    }
    // This row's value (refused by the checks or by the database) or a lock: the account fails, its
    // rows stored before this one stay stored, the pass goes on.
    LogTask(0, where + (where.empty() ? "" : "导入失败：") + text);
    return QueryOutcome::StoreFailed;
}

// A capital account listed in several rows can fail more than once; it is named once in the
// message.
void TCounterDataSync::AppendUnique(std::string& list, const std::string& item) {
    if (list.empty()) {
        list = item;
        return;
    }
    // The surrounding commas keep 12 from matching inside 123.
    if (("," + list + ",").find("," + item + ",") != std::string::npos) return;
    list += "," + item;
}

TCounterDataSync::QueryOutcome TCounterDataSync::RunAccount(const AccountRow& account, std::string& failedAccounts) {
    int32_t declared = 0;
    QueryOutcome outcome = QueryOutcome::Done;
    auto run = [&](const CounterQueryKind& kind, int32_t begin, int32_t end) {
        outcome = RunCounterQuery(account, kind, begin, end, declared);
        if (outcome == QueryOutcome::Failed) AppendUnique(failedAccounts, account.context.capitalAccount);
        if (outcome == QueryOutcome::StoreFailed) AppendUnique(storeFailedAccounts_, account.context.capitalAccount);
        return outcome == QueryOutcome::Done;
    };
    auto storeFailed = [&] {
        if (observer_) observer_->AccountStoreFailed(account.context.capitalAccount);
    };
    try {
        [&] {
            if (!run(TodayEntrustsQuery(), initDate_, initDate_)) return;
            if (declared == 0 && !run(HistoryEntrustsQuery(), prevTradeDay_, prevTradeDay_)) return;
            if (!run(TodayDealsQuery(), prevTradeDay_, initDate_)) return;
            if (declared == 0 && !run(HistoryDealsQuery(), prevTradeDay_, initDate_)) return;
            run(SharesQuery(), 0, 0);
        }();
    } catch (const SyncEnded&) {
        AppendUnique(storeFailedAccounts_, account.context.capitalAccount);
        storeFailed();
        if (observer_) observer_->AccountDone(account.context.capitalAccount, true);
        throw;
    }
    if (outcome == QueryOutcome::StoreFailed) storeFailed();
    // An account the observer cut short did not fail: the next pass asks it again.
    if (observer_)
        observer_->AccountDone(account.context.capitalAccount,
                               outcome != QueryOutcome::Done && outcome != QueryOutcome::Interrupted);
    return outcome == QueryOutcome::StoreFailed ? QueryOutcome::Failed : outcome;
}

namespace {

// The rows stored for one reply row, by table.
int ImportRow(ICounterRowStore& store, const CounterQueryKind& kind, const TUnPackEx& reader,
              const AccountContext& account, MirrorTable& table) {
    // table is set before the import call, so the caller reports the stored rows under the right
    // table.
    switch (kind.rows) {
        case CounterRows::Entrusts:
            table = MirrorTable::Entrusts;
            return ImportEntrustRow(store, reader, account, kind.insertLabel);
        case CounterRows::Deals:
            table = MirrorTable::Deals;
            return ImportDealRow(store, reader, account, kind.insertLabel);
        case CounterRows::Shares: table = MirrorTable::Shares; return ImportShareRow(store, reader, account);
    }
    return 0;
}

const char* PagingEndText(PagingEnd end) {
    switch (end) {
        case PagingEnd::NoPositionColumn: return "满页应答没有position_str列，无法查询后续页";
        case PagingEnd::PositionRepeated: return "柜台未按position_str翻页（满页应答的定位串与之前相同）";
        // Only the two endings that leave rows behind have a text; the caller returns on a short
        // page and goes on for None before asking for one.
        default: return "";
    }
}

}  // namespace

TCounterDataSync::QueryOutcome TCounterDataSync::RunCounterQuery(const AccountRow& account,
                                                                 const CounterQueryKind& kind, int32_t beginDate,
                                                                 int32_t endDate, int32_t& declaredRows) {
    CounterRequestFields fields;
    fields.branchSerialNo = account.serialNo;
    fields.capitalAccount = account.context.capitalAccount;
    fields.ipAddress = ipAddress_;
    fields.macAddress = macAddress_;
    fields.volumeSerial = volumeSerial_;
    const std::string whose = "资金帐号[" + account.context.capitalAccount + "]" + kind.name;

    std::string position;  // the first page asks from the start
    std::set<std::string> asked{position};
    for (int32_t page = 1;; ++page) {
        // A stop or a lost lease is heard before every counter request but the pass's first.
        if (requestsSent_ > 0 && !ContinuePass()) return QueryOutcome::Interrupted;
        ++requestsSent_;
        // The password is decrypted before the terminal information is fetched.
        const std::string password = env_.house.DecryptCounterPassword(account.storedPassword);
        fields.terminalInfo = env_.house.TerminalInfo();
        fields.password = kMaskedPassword;
        TkxPackage logged;
        const std::string loggedText =
            RequestText(logged, CounterRequestItems(kind, fields, requestNum_, position, beginDate, endDate));
        fields.password = password;
        const std::string request =
            RequestText(*package_, CounterRequestItems(kind, fields, requestNum_, position, beginDate, endDate));

        LogTask(0, kind.requestLine + loggedText + "]");
        std::string reply;
        if (services_.Invoke("svc_liqdat_qry", request, reply) != 0) {
            LogTask(0, kind.failureLine + reply + "]");
            return QueryOutcome::Failed;
        }
        std::string packet;
        {
            TkxPackage replyPackage(reply);
            if (!replyPackage.GetValue("ret_pack", packet)) packet = reply;
        }
        // A reply cut short (a lost tail, a value that held a NUL byte) is a failed request, never an
        // empty one: an empty reply would send the account to the history queries.
        if (reply.find("<ret_pack>") != std::string::npos && reply.find("</ret_pack>") == std::string::npos) {
            LogTask(0, std::string(kind.failureLine) + "应答不完整(没有</ret_pack>)：" + reply + "]");
            return QueryOutcome::Failed;
        }
        LogTask(0, "调用svc_liqdat_qry成功,返回=[" + packet + "]");

        TUnPackEx reader(true);
        try {
            reader.Unpack(packet);
        } catch (...) {
            LogTask(0, std::string(kind.failureLine) + "应答数据包无法读取：" +
                           FailureMessage(std::current_exception()) + "]");
            return QueryOutcome::Failed;
        }
        reader.First();
        LogTask(5, kind.countLine + IntToStr(reader.RecordCount()));
        if (observer_) observer_->CounterPage(reader.RecordCount());
        // The fallbacks depend on what the first page declares.
        if (page == 1) declaredRows = reader.RecordCount();
        if (batchWrites_) {
            const QueryOutcome stored = ImportPageBatched(kind, reader, account, whose + "第" + IntToStr(page) + "页");
            if (stored != QueryOutcome::Done) return stored;
        }
        int32_t rowNo = 0;
        while (!batchWrites_ && !reader.Eof()) {
            // Each row costs calls of its own (a duplicate check, a write): heard between two rows too.
            if (rowNo > 0 && !ContinuePass()) return QueryOutcome::Interrupted;
            ++rowNo;
            MirrorTable table = MirrorTable::Entrusts;
            int stored = 0;
            try {
                stored = ImportRow(*store_, kind, reader, account.context, table);
            } catch (...) {
                const TField* rowPosition = reader.FindField("position_str");
                return RowFailed(whose + "第" + IntToStr(page) + "页第" + IntToStr(rowNo) + "行(position_str=" +
                                     (rowPosition ? rowPosition->AsString() : std::string("<无>")) + ")",
                                 std::current_exception());
            }
            if (observer_)
                for (int i = 0; i < stored; ++i) observer_->RowStored(table);
            reader.Next();
        }
        const PagingEnd end = NextPage(reader, requestNum_, asked, position);
        if (end == PagingEnd::ShortPage) return QueryOutcome::Done;
        if (end != PagingEnd::None) {
            // The same counter stops the same way every pass: said once a day, then counted.
            LogTaskRepeated(
                0, whose + "分页查询在第" + IntToStr(page) + "页停止：" + PagingEndText(end) + "，其余流水本次未导入");
            return QueryOutcome::Done;
        }
        if (page >= maxPages_) {
            LogTaskRepeated(0, whose + "分页查询在第" + IntToStr(page) + "页停止：已达到每次查询的页数上限MaxPages=" +
                                   IntToStr(maxPages_) + "，其余流水本次未导入");
            return QueryOutcome::Done;
        }
    }
}

}  // namespace gtquery

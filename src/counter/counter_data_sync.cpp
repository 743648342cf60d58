#include "counter/counter_data_sync.h"

#include <optional>
#include <set>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "counter/account_context.h"
#include "counter/counter_links.h"
#include "counter/counter_request.h"
#include "counter/counter_row_store.h"
#include "counter/pass_observer.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/share_import.h"
#include "counter/unpack.h"
#include "gateway/kx_database.h"
#include "gateway/kx_query.h"
#include "log/task_log.h"
#include "platform/os/os.h"
#include "service/kx_package.h"

namespace gtquery {

namespace {

// The accounts that trade open-end funds through a counter; a capital account may appear in several
// rows and is then queried once per row.
const std::string kAccountSql = std::string("SELECT B.L_SERIAL_NO,B.VC_BRANCH_CODE,B.c_outfund_interface,") +
                                "A.VC_CAPITAL_ACCOUNT," +
                                "A.VC_CAPITAL_PASSWORD " +
                                "FROM TASSET A,TFUNDINFO C ,TSECURITIESBRANCH B " +
                                "WHERE A.L_SECURITIES_BRANCH = B.L_SERIAL_NO " +
                                "AND A.L_FUND_ID = C.L_FUND_ID " +
                                "AND C.c_agent_type in ('1', '2')" +
                                "AND B.C_DISTRIBUTION        = '1' " +
                                "AND A.C_ASSET_STATUS       = '1' ";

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

// The mirror table a stored row went to, read from the statement's head ("insert into TABLE(").
std::optional<MirrorTable> InsertedTable(const std::string& sql) {
    const std::string head = UpperAscii(std::string_view(sql).substr(0, 40));
    if (head.rfind("INSERT INTO TCOUNTEROPENFUNDENT", 0) == 0) return MirrorTable::Entrusts;
    if (head.rfind("INSERT INTO TCOUNTEROPENFUNDDEAL", 0) == 0) return MirrorTable::Deals;
    if (head.rfind("INSERT INTO TCOUNTERFUNDSHARE", 0) == 0) return MirrorTable::Shares;
    return std::nullopt;
}

}  // namespace

// The row handlers' view of the database: duplicate counts through the public function library,
// statements through the object's query.
class CounterSyncStore : public ICounterRowStore {
public:
    CounterSyncStore(TCounterDataSync& sync, IPassObserver* observer) : sync_(sync), observer_(observer) {}
    Variant FetchValue(const std::string& sql) override { return counter_links::FetchSQL(sql); }
    void RunSQL(const std::string& sql) override {
        sync_.RunSQL(sql);
        if (observer_) {
            if (auto table = InsertedTable(sql)) observer_->RowStored(*table);
        }
    }
    int32_t CurrentTime() override { return counter_links::CurrentTime(); }

private:
    TCounterDataSync& sync_;
    IPassObserver* observer_;
};

struct TCounterDataSync::AccountRow {
    std::string serialNo;
    std::string storedPassword;
    AccountContext context;
};

TCounterDataSync::TCounterDataSync(IPassObserver* observer)
    : store_(std::make_unique<CounterSyncStore>(*this, observer)), observer_(observer) {
    try {
        package_ = std::make_unique<TkxPackage>();
        database_ = std::make_unique<TKXDataBase>();
        query_ = std::make_unique<TKXQuery>();
        // Every object has its own connection name.
        database_->SetDatabaseName("KXDB" + std::to_string(os::TickCount()));
        query_->SetDatabaseName(database_->DatabaseName());
        query_->SQL().SetText("select sysdate from dual ");
        query_->Open();
        if (!query_->Active()) throw Failure("连接数据库失败！");
        query_->Close();
    } catch (...) {
        LogTask(0, "TCounterDataSync.Create失败");
    }
}

TCounterDataSync::~TCounterDataSync() {
    database_.reset();
    query_.reset();
    package_.reset();
}

TKXQuery& TCounterDataSync::OpenSQL(const std::string& sql) {
    if (!query_) throw Failure("TCounterDataSync: 没有查询对象");
    if (query_->Active()) query_->Close();
    query_->SQL().SetText(sql);
    query_->Open();
    return *query_;
}

Variant TCounterDataSync::QueryFirstValue(const std::string& sql) {
    TKXQuery& q = OpenSQL(sql);
    if (q.RecordCount() < 1) throw Failure("执行SQL：" + sql + " 时，记录未找到！");
    return q.Fields(0).AsVariant();
}

void TCounterDataSync::RunSQL(const std::string& sql) {
    try {
        if (!query_) throw Failure("TCounterDataSync: 没有查询对象");
        if (!query_->Active()) {
            query_->SQL().Clear();
            query_->SQL().Add("  select sysdate from dual ");
            query_->Open();
        }
        query_->SQL().Clear();
        query_->SQL().Add(sql);
        query_->ExecSQL();
    } catch (...) {
        throw Failure(" 执行sql失败:" + FailureMessage(std::current_exception()) + " sql: " + sql);
    }
}

int32_t TCounterDataSync::OffsetTradeDate(int32_t date, int32_t offset, const std::string& market) {
    std::string calendar = counter_links::MarketCalendar(market);
    if (calendar.empty()) calendar = "00";
    const int32_t day = counter_links::CalendarTradeDay(date, calendar, offset, "1,3");
    return day == -1 ? date : day;
}

int32_t TCounterDataSync::ImportCounterData(std::string& message) {
    std::string failedAccounts;
    requestNum_ = kRequestNum;
    try {
        initDate_ = QueryFirstValue("select sf_init_date from dual").AsInteger();
        prevTradeDay_ = OffsetTradeDate(initDate_, -1, "6");
        LogTask(0, "系统现初始化日期[" + IntToStr(initDate_) + "]");
        LogTask(0, "上一交易日[" + IntToStr(prevTradeDay_) + "]");

        const counter_links::ComputerFacts computer = counter_links::ComputerInfo();
        ipAddress_ = computer.ipAddress;
        macAddress_ = computer.macAddress;
        volumeSerial_ = computer.volumeSerial;

        TKXQuery& accounts = OpenSQL(kAccountSql);
        if (observer_) observer_->AccountsListed(accounts.RecordCount());
        accounts.First();
        while (!accounts.Eof()) {
            AccountRow row;
            row.serialNo = IntToStr(accounts.FieldByName("L_SERIAL_NO").AsInteger());
            row.context.branchCode = accounts.FieldByName("VC_BRANCH_CODE").AsString();
            row.context.capitalAccount = accounts.FieldByName("VC_CAPITAL_ACCOUNT").AsString();
            row.context.interfaceKind = accounts.FieldByName("c_outfund_interface").AsString();
            row.context.initDate = initDate_;
            row.storedPassword = accounts.FieldByName("VC_CAPITAL_PASSWORD").AsString();
            const bool ok = RunAccount(row, failedAccounts);
            if (observer_) observer_->AccountDone(row.context.capitalAccount, !ok);
            accounts.Next();
        }
        if (!Trim(failedAccounts).empty()) message = "调用svc_liqdat_qry查询流水失败的资金帐号：" + failedAccounts;
        return 0;
    } catch (...) {
        message = "导入委托成交流水数据发生异常" + FailureMessage(std::current_exception());
        return -1;
    }
}

bool TCounterDataSync::RunAccount(const AccountRow& account, std::string& failedAccounts) {
    int32_t declared = 0;
    auto run = [&](const CounterQueryKind& kind, int32_t begin, int32_t end) {
        if (RunCounterQuery(account, kind, begin, end, declared)) return true;
        AppendUnique(failedAccounts, account.context.capitalAccount);
        return false;
    };
    if (!run(TodayEntrustsQuery(), initDate_, initDate_)) return false;
    if (declared == 0 && !run(HistoryEntrustsQuery(), prevTradeDay_, prevTradeDay_)) return false;
    if (!run(TodayDealsQuery(), prevTradeDay_, initDate_)) return false;
    if (declared == 0 && !run(HistoryDealsQuery(), prevTradeDay_, initDate_)) return false;
    return run(SharesQuery(), 0, 0);
}

bool TCounterDataSync::RunCounterQuery(const AccountRow& account, const CounterQueryKind& kind, int32_t beginDate,
                                       int32_t endDate, int32_t& declaredRows) {
    CounterRequestFields fields;
    fields.branchSerialNo = account.serialNo;
    fields.capitalAccount = account.context.capitalAccount;
    fields.ipAddress = ipAddress_;
    fields.macAddress = macAddress_;
    fields.volumeSerial = volumeSerial_;

    std::string position;   // the first page asks from the start
    std::set<std::string> asked{position};
    for (bool firstPage = true;; firstPage = false) {
        fields.terminalInfo = counter_links::TerminalInfo();
        fields.password = kMaskedPassword;
        TkxPackage logged;
        const std::string loggedText =
            RequestText(logged, CounterRequestItems(kind, fields, requestNum_, position, beginDate, endDate));
        fields.password = counter_links::DecryptCounterPassword(account.storedPassword);
        const std::string request =
            RequestText(*package_, CounterRequestItems(kind, fields, requestNum_, position, beginDate, endDate));

        LogTask(0, kind.requestLine + loggedText + "]");
        std::string reply;
        if (counter_links::CallCounterService(request, reply) != 0) {
            LogTask(0, kind.failureLine + reply + "]");
            return false;
        }
        std::string packet;
        {
            TkxPackage replyPackage(reply);
            if (!replyPackage.GetValue("ret_pack", packet)) packet = reply;
        }
        LogTask(0, "调用svc_liqdat_qry成功,返回=[" + packet + "]");

        TUnPackEx reader(true);
        reader.Unpack(packet);
        reader.First();
        LogTask(5, kind.countLine + IntToStr(reader.RecordCount()));
        if (observer_) observer_->CounterPage(reader.RecordCount());
        // The fallbacks depend on what the first page declares.
        if (firstPage) declaredRows = reader.RecordCount();
        while (!reader.Eof()) {
            switch (kind.rows) {
                case CounterRows::Entrusts: ImportEntrustRow(*store_, reader, account.context, kind.insertLabel); break;
                case CounterRows::Deals: ImportDealRow(*store_, reader, account.context, kind.insertLabel); break;
                case CounterRows::Shares: ImportShareRow(*store_, reader, account.context); break;
            }
            reader.Next();
        }
        if (!NextPagePosition(reader, requestNum_, asked, position)) return true;
    }
}

}  // namespace gtquery

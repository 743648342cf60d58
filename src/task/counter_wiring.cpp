// The production hooks of the counter synchronisation.
#include <cstdint>
#include <cstring>

#include "gateway/tuxedo_client.h"
#include "platform/app/application.h"
#include "platform/bindings/mktvault.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/ini_file.h"
#include "platform/os/settings_limits.h"
#include "service/decrypt_password.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

int32_t CurrentTime() { return _kxGetTime(); }

std::string TerminalInfo() {
    LibString text;
    _kxGetTerminalInfo(&text);
    return text.Text();
}

CounterComputerFacts ComputerInfo() {
    RkxComputerInfo record;
    _kxGetComputerInfo(&record);
    const TkxComputerInfo info = ToComputerInfo(record);
    return {info.MacAddress, info.VolumeSerial, info.IpAddress};
}

std::string MarketCalendar(const std::string& market) {
    // A market the library does not know has no calendar of its own: the caller takes the default.
    const RMarketInfo* info = MarketInfoA(market.c_str());
    if (!info) return {};
    // CalendarCode is a fixed array that may be filled to the last byte without a terminator;
    // strnlen keeps the read inside it.
    return std::string(info->CalendarCode, strnlen(info->CalendarCode, sizeof(info->CalendarCode)));
}

// Returns -1 when the library hands out no trade-day object, otherwise whatever the offset call
// answers.
int32_t CalendarTradeDay(int32_t date, const std::string& calendar, int32_t offset, const std::string& kinds) {
    IMarketTradeDay* tradeDay = nullptr;
    MarketTradeDay(&tradeDay);
    if (!tradeDay) return -1;
    // The destructor releases the object after the return value has been computed, and also if the
    // call throws.
    struct Release {
        IMarketTradeDay* p;
        ~Release() { p->Release(); }
    } release{tradeDay};
    int32_t error = -1;
    return tradeDay->GetTradeDayOffset(date, calendar.c_str(), offset, &error, kinds.c_str());
}

std::string DecryptCounterPassword(const std::string& stored) { return DecryptPassword(4, "", stored, 2); }

// A value out of its range fails the pass with its name, never turns quietly into the default.
int32_t CounterMaxPages() {
    return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kCounterMaxPages));
}

bool CounterBatchWrites() {
    return os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kCounterBatchWrites) != 0;
}

// A worker's connection, made on the worker's thread: with connection type 1 the thread joins its
// context at once and ends it when the connection goes at the worker's end (it would otherwise outlive
// the thread).
class WorkerSql final : public Sql {
public:
    WorkerSql() : env_(ProductionTaskEnv()), sql_(ProductionSql(env_)) { BeginKeptTuxedoContext(env_.variables); }
    ~WorkerSql() override {
        sql_.reset();
        EndKeptTuxedoContext(env_.variables);
    }
    WorkerSql(const WorkerSql&) = delete;
    WorkerSql& operator=(const WorkerSql&) = delete;
    SqlRows Query(const std::string& sql) override { return sql_->Query(sql); }
    void Execute(const std::string& sql) override { sql_->Execute(sql); }
    Variant Value(const std::string& sql) override { return sql_->Value(sql); }

private:
    const TaskEnv& env_;
    std::unique_ptr<Sql> sql_;
};

int32_t CounterWorkers() {
    return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kCounterWorkers));
}

}  // namespace

CounterSyncHooks ProductionCounterSyncHooks() {
    CounterSyncHooks h;
    h.currentTime = CurrentTime;
    h.terminalInfo = TerminalInfo;
    h.computerInfo = ComputerInfo;
    h.marketCalendar = MarketCalendar;
    h.calendarTradeDay = CalendarTradeDay;
    h.decryptCounterPassword = DecryptCounterPassword;
    h.counterMaxPages = CounterMaxPages;
    h.counterBatchWrites = CounterBatchWrites;
    h.counterWorkers = CounterWorkers;
    // Each worker's statements go on a gateway connection of its own.
    h.workerSql = [] { return std::make_unique<WorkerSql>(); };
    return h;
}

}  // namespace gtquery

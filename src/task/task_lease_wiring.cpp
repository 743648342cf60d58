// The production lease: statements through the SQL gateway, so that SYSDATE is the trading
// database's clock (the settings store's direct connection may reach an embedded database whose
// clock would be each host's own).
#include <chrono>
#include <random>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "gateway/kx_query.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/app/task_context.h"
#include "platform/os/ini_file.h"
#include "platform/os/settings_limits.h"
#include "platform/os/os.h"
#include "task/task_instance_lock.h"
#include "task/task_lease.h"

namespace gtquery {

namespace {

// A random instance id: another start of the same process id on the same host is another owner.
uint64_t NewInstanceId() {
    uint64_t x = 0;
    try {
        std::random_device device;
        x = (uint64_t(device()) << 32) ^ device();
    } catch (...) {
    }
    x ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (uint64_t(os::CurrentProcessId()) << 20) ^ os::TickCount();
    // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

int32_t ConfiguredLeaseSeconds() {
    // Refused by name when out of its range (-5, 999999999999): the loop ends saying so.
    return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kTaskLeaseSeconds));
}

// One gateway query of its own, kept for the lease's life.
struct GatewayLeaseQuery {
    GatewayLeaseQuery() { query.SetDatabaseName("KXDB" + std::to_string(os::TickCount())); }
    TKXQuery query;
};

LeaseDatabase GatewayLeaseDatabase() {
    auto q = std::make_shared<GatewayLeaseQuery>();
    LeaseDatabase db;
    db.QueryValue = [q](const std::string& sql) -> std::optional<std::string> {
        TKXQuery& query = q->query;
        if (query.Active()) query.Close();
        query.SQL().SetText(sql);
        query.Open();
        std::optional<std::string> value;
        if (query.RecordCount() > 0 && query.FieldCount() > 0 && !query.Fields(0).IsNull())
            value = query.Fields(0).AsString();
        query.Close();
        return value;
    };
    db.Execute = [q](const std::string& sql) {
        TKXQuery& query = q->query;
        if (query.Active()) query.Close();
        query.SQL().SetText(sql);
        return query.ExecSQL();
    };
    // The gateway's own answers (a database error, a reply it cannot read) name themselves; any
    // other failure is the middleware's: the database was not reached.
    db.IsUnreachable = [](const std::string& message) {
        for (const char* answered : {"执行失败[", "查询失败[", "ORA-", "返回数据不正确", "解析发生异常"})
            if (message.find(answered) != std::string::npos) return false;
        return true;
    };
    return db;
}

}  // namespace

std::unique_ptr<ITaskLease> CreateProductionTaskLease() {
    const int32_t seconds = ConfiguredLeaseSeconds();
    if (seconds == 0) return nullptr;
    const int32_t taskNo = RememberedTaskNumber();
    const std::string host = os::HostName();
    // The last holder of this home's lock file has ended: a lease it could not give up (killed, the
    // middleware down at its stop) is taken over at once instead of after its expiry.
    const uint32_t previous = PreviousTaskLockHolder(taskNo);
    return std::make_unique<TTaskLease>(
        taskNo, seconds, LeaseOwnerText(host, os::CurrentProcessId(), NewInstanceId()), GatewayLeaseDatabase(),
        [] { return os::TickCount(); }, [](int level, const std::string& text) { LogTask(level, text); },
        previous ? LeaseOwnerPrefix(host, previous) : std::string());
}

}  // namespace gtquery

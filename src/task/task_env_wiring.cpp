// The production environment: the process's variables, the gateway settings of the task's settings
// file and of ./trade.ini (each named and read at the first request), the process's gateway
// statistics, the in-house libraries, the clock, the task log and the counter settings. One per
// process, so each setting is kept as long as it always was.
#include "gateway/gateway_sql.h"
#include "gateway/tuxedo_client.h"
#include "platform/app/application.h"
#include "platform/bindings/q7pubfunc.h"
#include "log/task_log.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "platform/os/settings_limits.h"
#include "service/invoke_service.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

class ProductionTaskLog final : public PassLog {
public:
    void Write(int level, const std::string& text) override { LogTask(level, text); }
};

// The task's settings file, read at each call.
class ProductionCounterSettings final : public CounterSettings {
public:
    // A value out of its range fails the pass with its name, never turns quietly into the default.
    int32_t MaxPages() override {
        return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kCounterMaxPages));
    }
    bool BatchWrites() override {
        return os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kCounterBatchWrites) != 0;
    }
    int32_t Workers() override {
        return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kCounterWorkers));
    }
};

// A worker's connection, made on the worker's thread: with connection type 1 the thread joins its
// context at once and ends it when the connection goes at the worker's end (it would otherwise outlive
// the thread).
class WorkerSql final : public Sql {
public:
    explicit WorkerSql(const TaskEnv& env) : env_(env), sql_(ProductionSql(env)) {
        BeginKeptTuxedoContext(env_.variables);
    }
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

class ProductionWorkerConnections final : public WorkerConnections {
public:
    std::unique_ptr<Sql> Open() override { return std::make_unique<WorkerSql>(ProductionTaskEnv()); }
};

class ProductionSettleSettings final : public SettleSettings {
public:
    int32_t InFlight() override {
        return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kSettleInFlight));
    }
};

struct ProcessEnv {
    ProcessEnv()
        : env{variables,
              GatewayEnv{variables, settings, statistics},
              ProductionInHouse(),
              ProductionClock(),
              log,
              counter,
              settle,
              &workers} {}
    os::ProcessEnvironmentVariables variables;
    TGatewaySettings settings;
    TGatewayStatistics statistics;
    ProductionTaskLog log;
    ProductionCounterSettings counter;
    ProductionSettleSettings settle;
    ProductionWorkerConnections workers;
    TaskEnv env;
};

// The gateway's rows and statements; the one value through the public function library, whose
// callers always pass 20, 0, 0 after the statement.
class ProductionSqlImpl final : public Sql {
public:
    explicit ProductionSqlImpl(const GatewayEnv& env) : gateway_(env) {}
    SqlRows Query(const std::string& sql) override { return gateway_.Query(sql); }
    void Execute(const std::string& sql) override { gateway_.Execute(sql); }
    Variant Value(const std::string& sql) override {
        Variant value;
        _FetchSQL(&value, sql.c_str(), 20, 0, 0);
        return value;
    }

private:
    TGatewaySql gateway_;
};

class ProductionServicesImpl final : public Services {
public:
    int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) override {
        return InvokeService(service, request, reply);
    }
};

}  // namespace

const TaskEnv& ProductionTaskEnv() {
    static ProcessEnv process;
    return process.env;
}

std::unique_ptr<Sql> ProductionSql(const TaskEnv& env) { return std::make_unique<ProductionSqlImpl>(env.gateway); }

Services& ProductionServices() {
    static ProductionServicesImpl services;
    return services;
}

}  // namespace gtquery

// The production environment: the process's variables, the gateway settings of the task's settings
// file and of ./trade.ini (each named and read at the first request), the process's gateway
// statistics. One per process, so each setting is kept as long as it always was.
#include "gateway/gateway_sql.h"
#include "platform/app/application.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "service/invoke_service.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

struct ProcessEnv {
    ProcessEnv() : env{variables, GatewayEnv{variables, settings, statistics}} {}
    os::ProcessEnvironmentVariables variables;
    TGatewaySettings settings;
    TGatewayStatistics statistics;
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

// The production hooks of liquidation and settlement.
#include <memory>

#include "counter/counter_data_sync.h"
#include "gateway/kx_query.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/bindings/mktvault.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/ini_file.h"
#include "platform/os/settings_limits.h"
#include "service/invoke_service.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

class CounterSyncRun final : public CounterImportRun {
public:
    explicit CounterSyncRun(IPassObserver* observer)
        : sql_(ProductionSql(ProductionTaskEnv())),
          sync_(*sql_, ProductionServices(), ProductionCounterSyncHooks(), observer) {}
    int32_t ImportCounterData(std::string& message) override { return sync_.ImportCounterData(message); }

private:
    std::unique_ptr<Sql> sql_;
    TCounterDataSync sync_;
};

std::string PubFuncText(void(GTQ_LIBCALL* get)(LibString*)) {
    LibString text;
    get(&text);
    return text.Text();
}

}  // namespace

std::unique_ptr<CounterImportRun> ProductionCounterImport(IPassObserver* observer) {
    return std::make_unique<CounterSyncRun>(observer);
}

CounterDataLiqHooks ProductionCounterDataLiqHooks() {
    CounterDataLiqHooks hooks;
    hooks.log = LogTask;
    return hooks;
}

OutSettleHooks ProductionOutSettleHooks() {
    OutSettleHooks hooks;
    hooks.log = LogTask;
    hooks.dbName = [] { return PubFuncText(_kxGetDbName); };
    hooks.strDate = [] { return PubFuncText(_kxGetStrDate); };
    hooks.strTime = [] { return PubFuncText(_kxGetStrTime); };
    hooks.operatorNo = [] { return PubFuncText(_kxGetOperatorNo); };
    hooks.computerInfo = [] {
        RkxComputerInfo record;
        _kxGetComputerInfo(&record);
        return ToComputerInfo(record);
    };
    hooks.combiAsset = [](int32_t combiNo) -> std::optional<int32_t> {
        const RCombiInfo* record = CombiA(combiNo);
        if (!record) return std::nullopt;
        return record->AssetNo;
    };
    hooks.inFlight = [] {
        return static_cast<int32_t>(os::ReadIntegerSetting(os::IniFile(TaskSettingsFile()), os::kSettleInFlight));
    };
    return hooks;
}

}  // namespace gtquery

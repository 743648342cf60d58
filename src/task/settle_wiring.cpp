// The production hooks of liquidation and settlement.
#include <memory>

#include "counter/counter_data_sync.h"
#include "gateway/kx_query.h"
#include "log/task_log.h"
#include "platform/bindings/mktvault.h"
#include "platform/bindings/q7pubfunc.h"
#include "service/invoke_service.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

class CounterSyncRun final : public CounterImportRun {
public:
    explicit CounterSyncRun(IPassObserver* observer) : sync_(ProductionCounterSyncHooks(), observer) {}
    int32_t ImportCounterData(std::string& message) override { return sync_.ImportCounterData(message); }

private:
    TCounterDataSync sync_;
};

class GatewaySettleQuery final : public SettleQuery {
public:
    void SetDatabaseName(const std::string& name) override { query_.SetDatabaseName(name); }
    void Close() override { query_.Close(); }
    void ClearSql() override { query_.SQL().Clear(); }
    void AddSql(const std::string& text) override { query_.SQL().Add(text); }
    void Open() override { query_.Open(); }
    void First() override { query_.First(); }
    bool Eof() override { return query_.Eof(); }
    void Next() override { query_.Next(); }
    std::string FieldText(const std::string& name) override { return query_.FieldByName(name).AsString(); }
    int32_t RecordCount() override { return query_.RecordCount(); }

private:
    TKXQuery query_;
};

std::string PubFuncText(void(GTQ_LIBCALL* get)(LibString*)) {
    LibString text;
    get(&text);
    return text.Text();
}

}  // namespace

CounterDataLiqHooks ProductionCounterDataLiqHooks() {
    CounterDataLiqHooks hooks;
    hooks.log = LogTask;
    hooks.invokeService = InvokeService;
    hooks.createSync = [](IPassObserver* observer) { return std::make_unique<CounterSyncRun>(observer); };
    return hooks;
}

OutSettleHooks ProductionOutSettleHooks() {
    OutSettleHooks hooks;
    hooks.log = LogTask;
    hooks.invokeService = InvokeService;
    hooks.createQuery = [] { return std::make_unique<GatewaySettleQuery>(); };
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
    return hooks;
}

}  // namespace gtquery

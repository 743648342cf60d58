// The synchronisation that liquidation is handed.
#include <memory>

#include "counter/counter_data_sync.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

class CounterSyncRun final : public CounterImportRun {
public:
    explicit CounterSyncRun(IPassObserver* observer)
        : sql_(ProductionSql(ProductionTaskEnv())),
          sync_(*sql_, ProductionServices(), ProductionTaskEnv().CounterSync(), observer) {}
    int32_t ImportCounterData(std::string& message) override { return sync_.ImportCounterData(message); }

private:
    std::unique_ptr<Sql> sql_;
    TCounterDataSync sync_;
};

}  // namespace

std::unique_ptr<CounterImportRun> ProductionCounterImport(IPassObserver* observer) {
    return std::make_unique<CounterSyncRun>(observer);
}

}  // namespace gtquery

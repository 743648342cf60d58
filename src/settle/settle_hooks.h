#pragma once
// What liquidation and settlement call out to, gathered so that a pass can be run against stand-ins:
// the task log and the in-house libraries (the services come as `Services`, the database as `Sql`).
// Production takes ProductionCounterDataLiqHooks() / ProductionOutSettleHooks() of task/wiring.h.
// Every hook is called on the thread that runs the pass and reports failure by throwing `Failure`,
// except where its contract below says otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bindings/q7pubfunc.h"

namespace gtquery {
class IPassObserver;
class SettleCallThreads;
}  // namespace gtquery

namespace gtquery {

using TaskLogLine = std::function<void(int level, const std::string& text)>;

// The synchronisation object that CounterDataLiq is handed, runs once and frees.
class CounterImportRun {
public:
    virtual ~CounterImportRun() = default;
    virtual int32_t ImportCounterData(std::string& message) = 0;
};

struct CounterDataLiqHooks {
    TaskLogLine log;
};

struct OutSettleHooks {
    TaskLogLine log;
    std::function<std::string()> dbName;      // _kxGetDbName
    std::function<std::string()> strDate;     // _kxGetStrDate
    std::function<std::string()> strTime;     // _kxGetStrTime
    std::function<std::string()> operatorNo;  // _kxGetOperatorNo
    std::function<TkxComputerInfo()> computerInfo;
    // The asset number of the combination's record (CombiA), nullopt when there is no record.
    std::function<std::optional<int32_t>(int32_t combiNo)> combiAsset;
    // Records handed over so far of those selected (-1: not known), after the selection and after
    // each record; may be empty.
    std::function<void(int32_t done, int32_t total)> progress;
    // [Settle] InFlight of the task's settings file: most svc_SettleMgt calls out at once (1: one after
    // another); may be empty (1). Raises Failure naming the key when the value is refused.
    std::function<int32_t()> inFlight;
    // The threads that carry the calls when more than one is out at once, kept between runs; null: each
    // such run makes threads of its own.
    std::shared_ptr<SettleCallThreads> callThreads;
};

}  // namespace gtquery

#pragma once
// What liquidation and settlement call out to, gathered so that a pass can be run against stand-ins:
// the task log, the service call, the synchronisation run, the gateway query and the in-house libraries.
// Production takes ProductionCounterDataLiqHooks() / ProductionOutSettleHooks() of task/wiring.h.
// Every hook is called on the thread that runs the pass and reports failure by throwing `Failure`,
// except where its contract below says otherwise (a service call's negative result).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bindings/q7pubfunc.h"

namespace gtquery {
class IPassObserver;
}

namespace gtquery {

using TaskLogLine = std::function<void(int level, const std::string& text)>;
// InvokeService's contract: 0 or more = the service ran; negative = failure, reply = error text.
using ServiceCall = std::function<int32_t(const std::string& service, const std::string& request, std::string& reply)>;

// The synchronisation object that CounterDataLiq creates, runs once and frees.
class CounterImportRun {
public:
    virtual ~CounterImportRun() = default;
    virtual int32_t ImportCounterData(std::string& message) = 0;
};

struct CounterDataLiqHooks {
    TaskLogLine log;
    ServiceCall invokeService;
    // The observer (may be null) goes to the synchronisation object.
    std::function<std::unique_ptr<CounterImportRun>(IPassObserver* observer)> createSync;
};

// The operations of the gateway query that the settlement run uses; each fails as the dataset does.
class SettleQuery {
public:
    virtual ~SettleQuery() = default;
    virtual void SetDatabaseName(const std::string& name) = 0;
    virtual void Close() = 0;
    virtual void ClearSql() = 0;
    virtual void AddSql(const std::string& text) = 0;
    virtual void Open() = 0;
    virtual void First() = 0;
    virtual bool Eof() = 0;
    virtual void Next() = 0;
    // The named field of the current row as text.
    virtual std::string FieldText(const std::string& name) = 0;
    // Rows of the open selection; -1 when the query cannot tell.
    virtual int32_t RecordCount() { return -1; }
};

struct OutSettleHooks {
    TaskLogLine log;
    ServiceCall invokeService;
    std::function<std::unique_ptr<SettleQuery>()> createQuery;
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
};

}  // namespace gtquery

#pragma once
// What the synchronisation takes beside its Sql and Services: the in-house libraries, the clock, the
// counter settings of the task's settings file and its workers' connections. Production builds them in
// the wiring.
#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "gateway/sql.h"
#include "service/in_house.h"

namespace gtquery {

// The most pages one counter query may ask for in a pass when the settings name no other number.
inline constexpr int32_t kDefaultMaxPages = 1000;

// Read at the start of every pass.
class CounterSettings {
public:
    virtual ~CounterSettings() = default;
    // [Counter] MaxPages: the most pages one counter query may ask for in a pass, kDefaultMaxPages when
    // absent; a value out of range fails the pass, naming it.
    virtual int32_t MaxPages() = 0;
    // [Counter] BatchWrites: true sends each counter page as one identity read and one block of
    // writes; off by default, which keeps one check and one statement per row.
    virtual bool BatchWrites() = 0;
    // [Counter] Workers: how many accounts are synchronised at once, 1 (the serial pass) when absent;
    // a value out of range fails the pass, naming it.
    virtual int32_t Workers() = 0;
};

// Connections of their own to the trading database, one for each worker of a pass ([Counter]
// Workers): each is made, used and freed on its worker's thread.
class WorkerConnections {
public:
    virtual ~WorkerConnections() = default;
    virtual std::unique_ptr<Sql> Open() = 0;
};

// One synchronisation pass as its caller runs it: once, then freed.
class CounterImportRun {
public:
    virtual ~CounterImportRun() = default;
    virtual int32_t ImportCounterData(std::string& message) = 0;
};

// Not owned: they outlive the synchronisation made with them.
struct CounterSyncEnv {
    InHouse& house;
    Clock& clock;
    CounterSettings& settings;
    // Null: no worker connections can be made, and the pass stays serial whatever the settings say.
    WorkerConnections* workerConnections = nullptr;
};

}  // namespace gtquery

#pragma once
// What liquidation and settlement take beside their Sql and Services: the task log, the in-house
// libraries and the clock, built in the wiring (a test builds its own).
#include <cstdint>

#include "common/clock.h"
#include "common/pass_log.h"
#include "service/in_house.h"

namespace gtquery {

class IPassObserver;
class SettleCallThreads;

// Hears how far a settlement run got.
class SettleProgress {
public:
    virtual ~SettleProgress() = default;
    // Records handed over so far of those selected (-1: not known), after the selection and after
    // each record.
    virtual void Progress(int32_t done, int32_t total) = 0;
};

// Read at the start of every settlement run.
class SettleSettings {
public:
    virtual ~SettleSettings() = default;
    // [Settle] InFlight of the task's settings file: most svc_SettleMgt calls out at once (1: one after
    // another, the default); a value out of range fails the run, naming it.
    virtual int32_t InFlight() = 0;
};

// Not owned: they outlive the run made with them. Each call reports failure by raising `Failure`.
struct SettleEnv {
    PassLog& log;
    InHouse& house;
    Clock& clock;
    SettleProgress* progress = nullptr;  // may be null
    SettleSettings* settings = nullptr;  // may be null: one call at a time
    // The threads that carry the calls when more than one is out at once, kept between runs; null: each
    // such run makes threads of its own.
    SettleCallThreads* callThreads = nullptr;
};

}  // namespace gtquery

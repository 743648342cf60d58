#pragma once
// What liquidation and settlement take beside their Sql and Services: the task log, the in-house
// libraries and the clock, built in the wiring (a test builds its own).
#include <cstdint>

#include "common/clock.h"
#include "common/pass_log.h"
#include "service/in_house.h"

namespace gtquery {

class IPassObserver;

// Hears how far a settlement run got.
class SettleProgress {
public:
    virtual ~SettleProgress() = default;
    // Records handed over so far of those selected (-1: not known), after the selection and after
    // each record.
    virtual void Progress(int32_t done, int32_t total) = 0;
};

// Not owned: they outlive the run made with them. Each call reports failure by raising `Failure`.
struct SettleEnv {
    PassLog& log;
    InHouse& house;
    Clock& clock;
    SettleProgress* progress = nullptr;  // may be null
};

}  // namespace gtquery

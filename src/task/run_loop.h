#pragma once
// The task's scan loop and the two day-state checks.
#include "task/run_loop_hooks.h"

namespace gtquery {

class TGTQueryTask;

// Runs until Stopped is set or a failure ends the loop. A failure of the first settings read travels
// to the caller without any notification.
void RunTaskLoop(TGTQueryTask& task, const RunLoopHooks& hooks);

// True when the day-begin flow has been done (TFLOW row 5 reads "1"); false otherwise and on failure.
bool CheckDailyBegin(const RunLoopHooks& hooks);
// True when the day-end flow has been done (TFLOW row 35 reads "1"), and also when that cannot be told.
bool CheckDailyEnd(const RunLoopHooks& hooks);

// Step 4.1 of the loop: whether the interval has not yet passed since the last pass started. elapsed is
// the unsigned 32-bit tick difference, the interval product a signed 32-bit value, compared as 64 bits.
bool IntervalNotYetPassed(uint32_t now, uint32_t lastPassTick, int32_t intervalSeconds);

}  // namespace gtquery

#pragma once
// The task's scan loop and the two day-state checks.
#include "task/run_loop_env.h"

namespace gtquery {

class TGTQueryTask;

// Runs until Stopped is set or a failure ends the loop, on the calling thread (the one the host gave
// the task; its messages are handled in the waits). Makes task.Config for the run and frees it before
// returning; Stopped is set on every way out. A failure of the first settings read travels to the
// caller without any notification; any later failure ends the loop without raising: the host is told
// "[ErrCode=step]主线程由于发生异常而停止：" + its text. The task lease, when there is one, is given up
// on the way out.
void RunTaskLoop(TGTQueryTask& task, const RunLoopEnv& env);

// True when the day-begin flow has been done (TFLOW row 5 reads "1"); false otherwise and on failure.
// Neither raises: a failed read is logged at level 1.
bool CheckDailyBegin(const RunLoopEnv& env);
// True when the day-end flow has been done (TFLOW row 35 reads "1"), and also when that cannot be told.
bool CheckDailyEnd(const RunLoopEnv& env);

// Whether the interval has not yet passed since the last pass started. elapsed is
// the unsigned 32-bit tick difference, the interval product a signed 32-bit value, compared as 64 bits.
bool IntervalNotYetPassed(uint32_t now, uint32_t lastPassTick, int32_t intervalSeconds);

}  // namespace gtquery

#pragma once
// The accounts of one pass synchronised side by side ([Counter] Workers): each worker has a thread and
// means of its own (a database connection, its own middleware contexts) and takes the next account of
// the list whenever it is free, so every account's statements keep their order. The pass observer
// hears every worker: a stop or a lost lease ends each after its current call. What the account list,
// the failed list and the status record show reads as it would after a serial pass: an account's
// AccountStoreFailed and AccountDone reach the observer in list order. The task log's lines of an
// account are held and written as one block when the account ends (log/task_log_block.h).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace gtquery {

class IPassObserver;

// One worker's means: runs one account at a time, on the worker's own thread.
class IAccountWorker {
public:
    virtual ~IAccountWorker() = default;
    // Runs the account at `index` of the list; it reports to `report`, its own view of the pass's
    // observer (which also ends it). A failure it raises ends the whole synchronisation.
    virtual void RunAccount(size_t index, IPassObserver& report) = 0;
};

struct AccountWorkersEnd {
    int32_t started = 0;         // accounts begun, those a stop cut short among them
    bool endedEarly = false;     // the observer ended the import
    std::exception_ptr failure;  // the failure of the account earliest in the list, if one raised
};

// The most workers one pass may have ([Counter] Workers).
inline constexpr int32_t kMaxAccountWorkers = 32;

// Runs accounts 0 .. count-1 on min(workers, count) threads. Accounts of one `keyOf` (a capital
// account listed in several rows) never run at once: a worker that takes one waits until the one
// before it has ended, so they run in list order as in a serial pass (their conditional inserts and
// share snapshots would otherwise race in the database). `makeWorker` is called once on each
// thread before its first account (a failure there fails the synchronisation). The observer (may be
// null) is asked before every account but the list's first and by the workers between their calls;
// once it says no, or an account raised, no worker begins another account or call. While the workers
// run, the calling thread asks it too every few milliseconds, so that a stop its own thread's messages
// carry is heard. Page and row counts reach the observer at once. Returns when every worker has ended.
AccountWorkersEnd RunAccountWorkers(size_t count, int32_t workers,
                                    const std::function<std::unique_ptr<IAccountWorker>()>& makeWorker,
                                    IPassObserver* observer, const std::function<std::string(size_t)>& keyOf);

}  // namespace gtquery

/*
 * Passes each question to the lease until the first no, which it logs once and remembers.
 */
#include "task/task_lease_observer.h"

#include "task/task_lease.h"

namespace gtquery {

TLeaseObserver::TLeaseObserver(ITaskLease* lease, std::function<void(int, const std::string&)> log)
    : lease_(lease), log_(std::move(log)) {}

bool TLeaseObserver::ContinuePass() {
    // A null lease gives true; after a loss, false without another renewal.
    if (!lease_ || lost_) return !lost_;
    if (lease_->ContinuePass()) return true;
    lost_ = true;
    if (log_)
        log_(0, "任务" + std::to_string(lease_->TaskNo()) + "的运行权已失去，本次查询在当前账户后结束，不再保存数据");
    return false;
}

}  // namespace gtquery

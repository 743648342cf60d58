#include "task/task_lease_observer.h"

#include "task/task_lease.h"

namespace gtquery {

TLeaseObserver::TLeaseObserver(ITaskLease* lease, std::function<void(int, const std::string&)> log,
                               std::function<void()> lost)
    : lease_(lease), log_(std::move(log)), onLost_(std::move(lost)) {}

bool TLeaseObserver::Lost() const {
    MutexLock lock(lock_);
    return lost_;
}

bool TLeaseObserver::Ask() {
    // Held across the lease's own question: it renews on the database, once for all who ask.
    MutexLock lock(lock_);
    if (!lease_ || lost_) return !lost_;
    if (lease_->ContinuePass()) return true;
    lost_ = true;
    if (log_) log_(0, "任务" + std::to_string(lease_->TaskNo()) + "的运行权已失去，本次扫描到此结束，不再发出任何请求");
    if (onLost_) onLost_();
    return false;
}

}  // namespace gtquery

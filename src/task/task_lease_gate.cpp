#include "task/task_lease_gate.h"

#include "gtquery/task_host.h"

namespace gtquery {

TLeaseGate::TLeaseGate(const RunLoopEnv& env, RTaskHostInfo* hostInfo, std::unique_ptr<ITaskLease> lease)
    : s_(env), hostInfo_(hostInfo), lease_(std::move(lease)) {}

// The lease's own destructor leaves the row claimed; without this call another instance could have
// to wait for its expiry.
TLeaseGate::~TLeaseGate() {
    if (lease_) lease_->Release();
}

bool TLeaseGate::Check() {
    if (!lease_) return true;
    const bool held = lease_->Keep();
    ReportRefusal();
    if (!held && !standby_ && refusal_.empty()) EnterStandby();
    if (held && standby_) TakeOver();
    return held;
}

bool TLeaseGate::ReadyForPass() { return !lease_ || lease_->ReadyForPass(); }

TLeaseObserver TLeaseGate::PassObserver() {
    return TLeaseObserver(
        lease_.get(), [&log = s_.log](int level, const std::string& text) { log.Write(level, text); },
        [this] {
            if (!standby_) EnterStandby();
        });
}

void TLeaseGate::ReportRefusal() {
    const std::string refusal = lease_->Refusal();
    if (refusal == refusal_) return;
    refusal_ = refusal;
    if (refusal.empty()) {
        // Answered again: the next report says which it is, standby or holder.
        standby_ = false;
        return;
    }
    // Not a lease held by another: the statement itself fails (a missing table, no right to update it),
    // and standing by would hide that behind a holder that does not exist.
    const std::string text = "任务" + std::to_string(lease_->TaskNo()) + "的运行权语句被数据库拒绝：" + refusal;
    s_.host.NotifyHost(hostInfo_, kNotifyError, text);
    if (s_.state) s_.state->ReportState("failed", text);
}

void TLeaseGate::EnterStandby() {
    standby_ = true;
    const std::string holder = lease_->Holder();
    const std::string text = "任务" + std::to_string(lease_->TaskNo()) + "的运行权" +
                             (holder.empty() ? std::string("暂不可得") : "由" + holder + "持有") + "，本实例待命";
    s_.log.Write(0, text);
    s_.host.NotifyHost(hostInfo_, kNotifyInfo, text);
    if (s_.state) s_.state->ReportState("standby", text);
}

void TLeaseGate::TakeOver() {
    standby_ = false;
    const std::string text = "任务" + std::to_string(lease_->TaskNo()) + "已取得运行权，本实例接管运行";
    s_.log.Write(0, text);
    s_.host.NotifyHost(hostInfo_, kNotifyInfo, text);
    if (s_.state) s_.state->ReportState("idle", text);
}

}  // namespace gtquery

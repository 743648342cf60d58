/*
 * Tells a running pass whether to go on, delivering pending messages before it reads the stop
 * flag, so that a stop arriving among them takes effect at that same call.
 */
#include "task/stop_observer.h"

#include <utility>

#include "platform/app/application.h"

namespace gtquery {

TStopObserver::TStopObserver(const std::atomic<bool>& stopped, LogLine log, std::function<void()> deliverMessages)
    : stopped_(stopped), log_(std::move(log)), deliverMessages_(std::move(deliverMessages)) {
    if (!deliverMessages_) deliverMessages_ = [] { Application().ProcessMessages(); };
}

bool TStopObserver::ContinuePass() {
    deliverMessages_();
    if (!stopped_) return true;
    if (!ended_ && log_) log_(0, "收到停止请求，本次扫描在当前帐户处理完后结束，已导入的流水保留，下次启动继续");
    ended_ = true;
    return false;
}

}  // namespace gtquery

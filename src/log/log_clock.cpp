/*
 * Hands its callers one shared clock, built on the first call, that passes on the system's local
 * time and tick count.
 */
#include "log/log_clock.h"

#include "platform/os/os.h"

namespace gtquery {

namespace {
class SystemClock final : public LogClock {
public:
    double Now() const override { return os::NowLocal(); }
    uint32_t TickCount() const override { return os::TickCount(); }
};
}  // namespace

std::shared_ptr<const LogClock> SystemLogClock() {
    static const std::shared_ptr<const LogClock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace gtquery

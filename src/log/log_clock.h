#pragma once
// The clock the log writers read: local time for stamps and file dates, tick count for the
// once-a-minute size check and the threshold re-read. Tests pass their own to cross midnight
// or a size check without waiting.
#include <cstdint>
#include <memory>

namespace gtquery {

class LogClock {
public:
    virtual ~LogClock() = default;
    virtual double Now() const = 0;          // local time, days since 1899-12-30
    virtual uint32_t TickCount() const = 0;  // milliseconds, wrapping at 2^32
};

// The real clock (os::NowLocal, os::TickCount).
std::shared_ptr<const LogClock> SystemLogClock();

}  // namespace gtquery

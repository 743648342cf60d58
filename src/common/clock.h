#pragma once
// The task's clock: the system's tick count and the in-house library's time of day, date and time
// texts. The production one is made in the wiring; a test gives fixed or scripted values.
#include <cstdint>
#include <string>

namespace gtquery {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the system started; wraps at 2^32.
    virtual uint32_t TickCount() = 0;
    // _kxGetTime: hhmmss.
    virtual int32_t TimeOfDay() = 0;
    // _kxGetStrDate and _kxGetStrTime.
    virtual std::string DateText() = 0;
    virtual std::string TimeText() = 0;
};

}  // namespace gtquery

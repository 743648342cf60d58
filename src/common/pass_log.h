#pragma once
// Where a pass writes its log lines: a level and a text (the task log in production, made in the
// wiring; a test keeps the lines).
#include <string>

namespace gtquery {

class PassLog {
public:
    virtual ~PassLog() = default;
    // TaskLog.WriteFmt(level, text); nothing when there is no task log.
    virtual void Write(int level, const std::string& text) = 0;
};

}  // namespace gtquery

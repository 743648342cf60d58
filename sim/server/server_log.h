#pragma once
// tradesim.log: one line per event, shared by the connection threads. Request texts are never
// written: they carry counter passwords in the clear.
#include <mutex>
#include <string>

#include "platform/os/os.h"

namespace gtquery::world {

class ServerLog {
public:
    explicit ServerLog(const std::string& path);
    void Write(const std::string& text);

private:
    std::mutex lock_;
    os::AppendFile file_;
};

}  // namespace gtquery::world

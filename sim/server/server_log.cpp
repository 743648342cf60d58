#include "server_log.h"

#include <cstdio>

#include "common/convert.h"

namespace gtquery::world {

ServerLog::ServerLog(const std::string& path) { file_.Open(path, 0600); }

void ServerLog::Write(const std::string& text) {
    double now = os::NowLocal();
    int y, mo, d, h, mi, s, ms;
    DecodeDate(now, y, mo, d);
    DecodeTime(now, h, mi, s, ms);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", y, mo, d, h, mi, s, ms);
    std::lock_guard<std::mutex> g(lock_);
    file_.Write(stamp + text + "\n");
}

}  // namespace gtquery::world

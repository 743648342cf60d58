/*
 * Appends stamped lines to a log file, either at once or gathered for a short delay by a
 * background thread. Write has its line in the file before it returns and takes any gathered lines
 * along; WriteSoon only adds to the buffer and wakes the thread if it is idle. Callers and thread
 * share the buffer and the file under one lock. The destructor ends the thread first and then
 * writes what is left, so it needs no lock for that.
 */
#include "server_log.h"

#include <chrono>
#include <cstdio>

#include "common/convert.h"

namespace gtquery::world {

namespace {

constexpr auto kWriteSoon = std::chrono::milliseconds(100);

std::string Stamped(const std::string& text) {
    double now = os::NowLocal();
    int y, mo, d, h, mi, s, ms;
    DecodeDate(now, y, mo, d);
    DecodeTime(now, h, mi, s, ms);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", y, mo, d, h, mi, s, ms);
    std::string line;
    // The stamp is 24 bytes for a four-digit year, as in "2024-03-05 09:30:00.123 "; the 1 is the
    // newline.
    line.reserve(24 + text.size() + 1);
    line += stamp;
    line += text;
    line += '\n';
    return line;
}

}  // namespace

ServerLog::ServerLog(const std::string& path) {
    file_.Open(path, 0600);
    flusher_ = std::thread([this] { FlushLoop(); });
}

ServerLog::~ServerLog() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    flusher_.join();
    if (!waiting_.empty()) file_.Write(waiting_);
}

void ServerLog::Write(const std::string& text) {
    std::string line = Stamped(text);
    std::lock_guard<std::mutex> g(lock_);
    if (waiting_.empty()) {
        file_.Write(line);
        return;
    }
    waiting_ += line;  // one write for both, in the order of their stamps
    file_.Write(waiting_);
    waiting_.clear();
}

void ServerLog::WriteSoon(const std::string& text) {
    std::string line = Stamped(text);
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Within its delay the flusher writes whatever has come when the delay ends.
        wake = waiting_.empty() && flusherIdle_;
        waiting_ += line;
    }
    if (wake) wake_.notify_one();
}

void ServerLog::FlushLoop() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stopping_) {
        flusherIdle_ = true;
        // The condition is tested before sleeping, so a line that came before this thread first
        // waited needs no wake.
        wake_.wait(g, [this] { return stopping_ || !waiting_.empty(); });
        flusherIdle_ = false;
        if (stopping_) break;
        // Lines that come meanwhile go with the first Write or with these.
        if (wake_.wait_for(g, kWriteSoon, [this] { return stopping_; })) break;
        if (!waiting_.empty()) {
            file_.Write(waiting_);
            waiting_.clear();
        }
    }
}

}  // namespace gtquery::world

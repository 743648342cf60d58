#pragma once
// tradesim.log: one line per event, shared by the connection threads. Request texts are never
// written: they carry counter passwords in the clear.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/os.h"

namespace gtquery::world {

class ServerLog {
public:
    explicit ServerLog(const std::string& path);
    // Writes whatever is still waiting.
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // In the file when this returns (a reader told of the event by a reply finds its line).
    void Write(const std::string& text);
    // A line nobody waits for (no reply follows it): stamped now, in the file with the next Write
    // or within a fraction of a second, so that a client's last event costs no write of its own.
    void WriteSoon(const std::string& text);

private:
    void FlushLoop();

    std::mutex lock_;  // guards what follows
    std::condition_variable wake_;
    std::string waiting_;  // stamped lines not yet written
    bool stopping_ = false;
    bool flusherIdle_ = false;  // the flusher waits for a line (not within its delay): it needs a wake
    os::AppendFile file_;
    std::thread flusher_;
};

}  // namespace gtquery::world

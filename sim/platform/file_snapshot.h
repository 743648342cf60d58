#pragma once
// A value made from a file and made again only when the file has changed, so that a call costs a
// stat instead of an open and a parse while the file can still be changed between calls (the
// world's fault switches, the stand-ins' settings).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace gtquery::os {

// What identifies one version of a file. ctimeNs and inode are 0 where the system has none.
struct FileStamp {
    int64_t size = -1, mtimeNs = 0, ctimeNs = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// False when the file cannot be read (path in GBK).
bool StampOf(const std::string& path, FileStamp& stamp);
// Now, on the clock of FileStamp's times.
int64_t FileClockNowNs();

// Thread-safe; the value handed out is shared and never changed, a new version leaves the old one
// valid for whoever holds it.
template <class T>
class FileSnapshot {
public:
    // The value for the file as it is now; `load` makes it (under the lock) when the file is new to
    // this snapshot or has changed, and its failure reaches the caller with nothing kept.
    template <class Load>
    std::shared_ptr<const T> Get(const std::string& path, Load&& load) {
        FileStamp now;
        const bool present = StampOf(path, now);
        std::lock_guard<std::mutex> g(lock_);
        // Two writes within the file system's timestamp granularity may keep the stamp: a file
        // that changed this recently is read again on every call.
        const bool settled = present && FileClockNowNs() - std::max(now.mtimeNs, now.ctimeNs) > kSettleNs;
        if (value_ && settled && path == path_ && now == stamp_) return value_;
        value_ = std::make_shared<const T>(load());
        path_ = path;
        stamp_ = now;
        return value_;
    }

private:
    static constexpr int64_t kSettleNs = 2'000'000'000;

    std::mutex lock_;  // guards what follows
    std::string path_;
    FileStamp stamp_;
    std::shared_ptr<const T> value_;
};

}  // namespace gtquery::os

#include "platform/file_snapshot.h"

#include <chrono>
#include <filesystem>

#include "platform/os/os.h"

namespace gtquery::os {

namespace {
int64_t Ns(std::filesystem::file_time_type t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

// Size and time of the last write: the file system's own, no change time or file number.
bool StampOf(const std::string& path, FileStamp& stamp) {
    const std::string utf8 = GbkToUtf8(path);
    const std::filesystem::path p(std::u8string(utf8.begin(), utf8.end()));
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(p, ec);
    if (ec) return false;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return false;
    stamp.size = int64_t(size);
    stamp.mtimeNs = Ns(written);
    return true;
}

int64_t FileClockNowNs() { return Ns(std::filesystem::file_time_type::clock::now()); }

}  // namespace gtquery::os

/*
 * Takes file stamps from stat and the current time from the real-time clock, both in nanoseconds
 * since the Unix epoch, so FileSnapshot can subtract them.
 */
#include "platform/file_snapshot.h"

#include <sys/stat.h>

#include <ctime>

#include "platform/os/os.h"

namespace gtquery::os {

namespace {
int64_t Ns(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

bool StampOf(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    // On failure `stamp` keeps what the caller had in it.
    if (::stat(GbkToUtf8(path).c_str(), &st) != 0) return false;
    stamp.size = int64_t(st.st_size);
    stamp.mtimeNs = Ns(st.st_mtim);
    stamp.ctimeNs = Ns(st.st_ctim);
    stamp.inode = uint64_t(st.st_ino);
    return true;
}

int64_t FileClockNowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Ns(t);
}

}  // namespace gtquery::os

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os/file_lock.h"
#include "platform/os/os.h"

namespace gtquery::os {

// flock: the lock belongs to the open file description, is never inherited past exec (O_CLOEXEC) and
// goes when the last descriptor closes, which the kernel does for a process however it ends. Reading
// the file through another descriptor does not drop it (unlike fcntl's record locks).
std::unique_ptr<FileLock> FileLock::TryAcquire(const std::string& path, uint32_t* holderPid, std::string* error) {
    if (holderPid) *holderPid = 0;
    const int fd = ::open(GbkToUtf8(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = SystemErrorMessage(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) {
            if (holderPid) *holderPid = ParseLockHolder(ReadFile(path).value_or(""));
            if (error) *error = "held";
        } else if (error) {
            *error = SystemErrorMessage(code);
        }
        return nullptr;
    }
    char before[32] = {};
    const ssize_t got = ::pread(fd, before, sizeof before - 1, 0);
    const uint32_t previous = got > 0 ? ParseLockHolder(std::string(before, static_cast<size_t>(got))) : 0;
    const std::string pid = std::to_string(CurrentProcessId()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds even so; only the holder's id is missing for whoever is refused.
    }
    return std::unique_ptr<FileLock>(new FileLock(path, fd, previous));
}

FileLock::~FileLock() {
    ::flock(static_cast<int>(handle_), LOCK_UN);
    ::close(static_cast<int>(handle_));
}

bool FileLockHeldByAnother(const std::string& path, uint32_t* holderPid) {
    if (holderPid) *holderPid = 0;
    // flock needs no write access: a read-only descriptor leaves the file as the holder wrote it.
    const int fd = ::open(GbkToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held) ::flock(fd, LOCK_UN);
    ::close(fd);
    if (held && holderPid) *holderPid = ParseLockHolder(ReadFile(path).value_or(""));
    return held;
}

}  // namespace gtquery::os

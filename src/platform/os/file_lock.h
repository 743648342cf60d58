#pragma once
// An exclusive lock on a file that the operating system drops when the process ends, however it ends
// (killed included), so that a lock left behind never needs cleaning up by hand.
#include <cstdint>
#include <memory>
#include <string>

namespace gtquery::os {

class FileLock {
public:
    // Takes the lock without waiting, creating the file (GBK path, folder must exist) when missing,
    // and writes the calling process's id into it. nullptr when it cannot: `holderPid` then receives
    // the id the holding process wrote (0 when unknown) and `error` why (held, or the system's text).
    [[nodiscard]] static std::unique_ptr<FileLock> TryAcquire(const std::string& path, uint32_t* holderPid,
                                                              std::string* error);
    // Releases the lock; the file stays. The lock lives exactly as long as this object.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& Path() const { return path_; }
    // The id the file held when the lock was taken: the last process that held it (0 when none).
    uint32_t PreviousHolder() const { return previous_; }

private:
    FileLock(std::string path, std::intptr_t handle, uint32_t previous)
        : path_(std::move(path)), previous_(previous), handle_(handle) {}
    std::string path_;
    uint32_t previous_;
    std::intptr_t handle_;  // a descriptor or a handle
};

// Whether another process holds the lock of the file at `path`, found without creating or writing the
// file (the id in it must stay the holder's): true with `holderPid` (0 when unknown) when one does.
// False when the file is missing or nobody holds it.
bool FileLockHeldByAnother(const std::string& path, uint32_t* holderPid);

// The process id written in a lock file's first line; 0 when none can be read.
[[nodiscard]] uint32_t ParseLockHolder(const std::string& text);

}  // namespace gtquery::os

/*
 * Works on files and directories through POSIX calls. Paths arrive in GBK and go through Native to
 * UTF-8 just before the system call, while file contents pass through as plain bytes. Failures
 * come back as false, -1, 0 or nullopt, without an exception. The read and write loops carry on
 * after a short transfer and retry when a signal interrupts them.
 */
#include <algorithm>
#include <cstdint>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/os/os.h"

namespace gtquery::os {

namespace {
std::string Native(const std::string& gbk) { return GbkToUtf8(gbk); }
}  // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    std::string p = Native(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return false;
    struct stat st {};
    // Each prefix that ends before a slash, then the whole path, is made in turn: "/a/b" tries
    // "/a" at i = 2 and "/a/b" at i = 4.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // EEXIST means someone else made the name after the stat above; the final stat decides
        // whether it is a directory.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(Native(path).c_str(), &st) != 0) return -1;
    return st.st_size;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(Native(path).c_str()) == 0; }

std::optional<unsigned> FilePermissions(const std::string& path) {
    struct stat st {};
    if (::stat(Native(path).c_str(), &st) != 0) return std::nullopt;
    return unsigned(st.st_mode & 07777);
}

std::optional<std::string> ReadFile(const std::string& path, size_t maxBytes) {
    int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[65536];
    while (data.size() <= maxBytes) {
        // Asks for at most one byte past maxBytes, so a caller can tell a longer file from one
        // that just fits: with maxBytes 10, a 25-byte file gives 11 bytes.
        const size_t want = std::min(sizeof buf, maxBytes + 1 - data.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
    ::close(fd);
    return data;
}

bool WriteFile(const std::string& path, const std::string& data, unsigned mode) {
    std::string p = Native(path);
    // open applies mode only to a file it creates, and less the umask; the fchmod that follows
    // sets it for an existing file too.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    ::fchmod(fd, mode);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        off += size_t(n);
    }
    return ::close(fd) == 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
    const std::string target = Native(path);
    // The temporary file lies beside the target because rename cannot cross file systems; the
    // process id keeps two processes from writing the same one.
    const std::string temp = target + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    ::fchmod(fd, mode);
    bool ok = true;
    for (size_t off = 0; ok && off < data.size();) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            off += size_t(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands left of && so that the descriptor is released even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool AppendFile::Open(const std::string& path, unsigned mode) {
    Close();
    // With O_APPEND the kernel moves to the end of the file at each write, so lines added by
    // another process are not overwritten.
    fd_ = ::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    return fd_ >= 0;
}

bool AppendFile::Write(const std::string& data) {
    if (fd_ < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

int64_t AppendFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

void AppendFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

uint32_t RootVolumeId() {
    struct statvfs vfs {};
    if (::statvfs("/", &vfs) != 0) return 0;
    uint64_t id = static_cast<uint64_t>(vfs.f_fsid);
    // Folds both halves into 32 bits: 0x0000000100000002 gives 1 ^ 2 = 3. Equal halves also give 0
    // and so take the fallback below.
    uint32_t folded = static_cast<uint32_t>(id ^ (id >> 32));
    if (folded != 0) return folded;
    struct stat st {};  // some file systems report no id: fall back to the device number
    if (::stat("/", &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_dev);
}

}  // namespace gtquery::os

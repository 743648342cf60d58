#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/os.h"

namespace gtquery::os {

namespace {
std::string ShmName(const std::string& name) { return "/" + GbkToUtf8(name); }
}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size) {
    std::string n = ShmName(name);
    // A block of the name left by a killed process (or made by someone else) is not taken over with
    // its owner and mode: it is replaced by a new one of ours, mode 0600.
    ::shm_unlink(n.c_str());
    int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    ::fchmod(fd, 0600);  // whatever the umask
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(n.c_str());
        return nullptr;
    }
    void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (addr == MAP_FAILED) {
        ::shm_unlink(n.c_str());
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(n, addr, size, true));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, size_t size, bool* opened) {
    std::string n = ShmName(name);
    int fd = ::shm_open(n.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (opened) *opened = fd >= 0;
    if (fd < 0) return nullptr;
    // A view larger than the object would fault on access: map only what exists.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    size_t len = size < size_t(st.st_size) ? size : size_t(st.st_size);
    void* addr = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (addr == MAP_FAILED) return nullptr;
    return std::unique_ptr<SharedMemory>(new SharedMemory(n, addr, len, false));
}

SharedMemory::~SharedMemory() {
    ::munmap(addr_, size_);
    if (owner_) ::shm_unlink(name_.c_str());
}

}  // namespace gtquery::os

// The file layer's parts that are the same on every system.
#include <cstdint>

#include "platform/os/os.h"

namespace gtquery::os {

std::optional<std::string> ReadFile(const std::string& path) { return ReadFile(path, SIZE_MAX - 1); }

AppendFile::~AppendFile() { Close(); }

AppendFile::AppendFile(AppendFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

}  // namespace gtquery::os

// The process layer's parts that are the same on every system.
#include <cstdlib>

#include "platform/os/os.h"
#include "platform/os/os_internal.h"

namespace gtquery::os {

namespace detail {
std::mutex& EnvironmentLock() {
    static std::mutex m;
    return m;
}
}  // namespace detail

std::optional<std::string> GetEnv(const std::string& name) {
    std::lock_guard<std::mutex> g(detail::EnvironmentLock());
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace gtquery::os

/*
 * Reads the leading digits of a lock file's text as a process id, giving 0 when there are none or
 * other text follows on the line.
 */
#include "platform/os/file_lock.h"

#include <cctype>

namespace gtquery::os {

uint32_t ParseLockHolder(const std::string& text) {
    uint64_t pid = 0;
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        pid = pid * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow.
        if (pid > 0xFFFFFFFFu) return 0;
        ++i;
    }
    if (i == 0 || (i < text.size() && text[i] != '\n' && text[i] != '\r')) return 0;
    return static_cast<uint32_t>(pid);
}

}  // namespace gtquery::os

#include "platform/bindings/lib_string.h"

#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include "platform/os/win32/windows_api.h"
#else
#include <cstdlib>
#endif

namespace gtquery {

namespace {

constexpr size_t kLengthSize = sizeof(uint32_t);

void* AllocateShared(size_t size) {
#if defined(_WIN32)
    return ::HeapAlloc(::GetProcessHeap(), 0, size);
#else
    return std::malloc(size);
#endif
}

void FreeShared(void* block) {
#if defined(_WIN32)
    ::HeapFree(::GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}

}  // namespace

void LibString::Assign(std::string_view text) {
    char* made = nullptr;
    if (!text.empty()) {
        if (text.size() > UINT32_MAX - kLengthSize - 1) throw std::bad_alloc();
        auto* block = static_cast<char*>(AllocateShared(kLengthSize + text.size() + 1));
        if (!block) throw std::bad_alloc();
        const uint32_t length = static_cast<uint32_t>(text.size());
        std::memcpy(block, &length, kLengthSize);  // the targets are little-endian
        made = block + kLengthSize;
        std::memcpy(made, text.data(), text.size());
        made[text.size()] = 0;
    }
    Clear();
    text_ = made;
}

void LibString::Clear() {
    if (text_) FreeShared(text_ - kLengthSize);
    text_ = nullptr;
}

std::string_view LibString::View() const {
    if (!text_) return {};
    uint32_t length = 0;
    std::memcpy(&length, text_ - kLengthSize, kLengthSize);
    return std::string_view(text_, length);
}

}  // namespace gtquery

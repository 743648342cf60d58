#include "platform/os/win32/windows_api.h"

#include "platform/os/os.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

// A named file mapping backed by the paging file. The handle stays open with the view: the name of a
// mapping disappears with its last handle, even while views of it exist.
std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size) {
    HANDLE h =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size), win32::Wide(name).c_str());
    if (!h) return nullptr;
    void* addr = ::MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (!addr) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::unique_ptr<SharedMemory> block(new SharedMemory(name, addr, size, true));
    block->mapping_ = h;
    return block;
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, size_t size, bool* opened) {
    HANDLE h = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, win32::Wide(name).c_str());
    if (opened) *opened = h != nullptr;
    if (!h) return nullptr;
    // A view larger than the object cannot be mapped: map all of it and use what exists.
    void* addr = ::MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!addr) {
        ::CloseHandle(h);
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION mi{};
    size_t available = ::VirtualQuery(addr, &mi, sizeof mi) ? size_t(mi.RegionSize) : 0;
    size_t len = size < available ? size : available;
    std::unique_ptr<SharedMemory> view(new SharedMemory(name, addr, len, false));
    view->mapping_ = h;
    return view;
}

SharedMemory::~SharedMemory() {
    ::UnmapViewOfFile(addr_);
    if (mapping_) ::CloseHandle(static_cast<HANDLE>(mapping_));
}

}  // namespace gtquery::os

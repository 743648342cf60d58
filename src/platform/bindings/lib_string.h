#pragma once
// The output strings of the in-house libraries: the one type to match against the real ones.
//
// A library's output text (the "address of the reply variable" of _CallServiceE, the texts of
// _kxGetDbName and the rest, the ten texts of TkxComputerInfo's record) is a variable of the
// memory manager that host and libraries share, which a library of any compiler and run time must be
// able to fill. LibString is that variable, and a real library's string variable must be the same:
//
//   - one pointer-sized variable; null is the empty text;
//   - otherwise it points at the first byte of the text (GBK, any bytes but NUL, followed by a NUL);
//   - the 4 bytes before that first byte hold the text's length in bytes, 32-bit little-endian,
//     without the NUL;
//   - the block that starts at the length is allocated, and freed, by the process's shared memory
//     manager: on Windows the process heap (HeapAlloc/HeapFree on GetProcessHeap()), which every
//     module of the process reaches whatever its run time; elsewhere the C library's malloc/free;
//   - the library frees the text a variable held before it assigns a new one; the caller frees the
//     last one.
//
// Our stand-ins (sim/pubfunc) fill their variables through this type; the task reads them through
// it. Against a library whose variable differs, this file and lib_string.cpp are what changes.
#include <cstddef>
#include <string>
#include <string_view>

namespace gtquery {

class LibString {
public:
    LibString() = default;
    explicit LibString(std::string_view text) { Assign(text); }
    LibString(const LibString& other) { Assign(other.View()); }
    LibString& operator=(const LibString& other) {
        if (this != &other) Assign(other.View());
        return *this;
    }
    ~LibString() { Clear(); }

    // Replaces the text (the old block is freed once the new one is made).
    void Assign(std::string_view text);
    // Frees the text: the variable is empty again.
    void Clear();
    std::string_view View() const;
    std::string Text() const { return std::string(View()); }

private:
    char* text_ = nullptr;
};

static_assert(sizeof(LibString) == sizeof(void*), "a library's string variable is one pointer");

}  // namespace gtquery

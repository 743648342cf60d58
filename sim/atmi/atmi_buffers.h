#pragma once
// Typed buffers handed out by tpalloc: the library keeps each one so that a pointer it did not
// hand out is refused instead of being written through.
#include <cstddef>
#include <string>

namespace gtquery::world::atmi {

enum class BufferType { String, TpInit };

char* AllocBuffer(BufferType type, size_t size);
char* ReallocBuffer(char* ptr, size_t size);
bool FreeBuffer(char* ptr);
// Size and type of a buffer of ours; false for any other pointer.
bool BufferInfo(const char* ptr, BufferType* type, size_t* size);

}  // namespace gtquery::world::atmi

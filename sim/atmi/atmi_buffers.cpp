/*
 * Keeps the buffers that tpalloc hands out in one mutex-guarded map keyed by their address, so a
 * call can tell a buffer of this library from a foreign pointer. The free functions at the end
 * forward to a single table shared by the whole process. A block lives from Alloc until Free or
 * until Realloc replaces it, and the map entry owns its memory.
 */
#include "atmi_buffers.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace gtquery::world::atmi {

namespace {

// size is the usable size; the block behind data has one more byte, zero at first, so a text that
// fills the buffer still ends in a NUL.
struct Buffer {
    BufferType type;
    size_t size;
    std::unique_ptr<char[]> data;
};

// The process-wide table of live buffers (buffers move freely between threads, as in XATMI).
class BufferTable {
public:
    static BufferTable& Instance() {
        static BufferTable t;
        return t;
    }
    char* Alloc(BufferType type, size_t size) {
        Buffer b{type, size, std::make_unique_for_overwrite<char[]>(size + 1)};
        std::memset(b.data.get(), 0, size + 1);
        // The address is taken before the move; moving the unique_ptr leaves the block where it
        // is, so p stays valid as key and result.
        char* p = b.data.get();
        std::lock_guard<std::mutex> g(lock_);
        buffers_.emplace(p, std::move(b));
        return p;
    }
    // Always moves to a new block, even when shrinking, so the old pointer is dead after success.
    // An unknown pointer gives nullptr and changes nothing.
    char* Realloc(char* ptr, size_t size) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = buffers_.find(ptr);
        if (it == buffers_.end()) return nullptr;
        Buffer b{it->second.type, size, std::make_unique_for_overwrite<char[]>(size + 1)};
        const size_t kept = std::min(size, it->second.size);
        std::memcpy(b.data.get(), ptr, kept);
        std::memset(b.data.get() + kept, 0, size + 1 - kept);
        char* p = b.data.get();
        buffers_.erase(it);
        buffers_.emplace(p, std::move(b));
        return p;
    }
    bool Free(char* ptr) {
        std::lock_guard<std::mutex> g(lock_);
        return buffers_.erase(ptr) > 0;
    }
    bool Info(const char* ptr, BufferType* type, size_t* size) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = buffers_.find(const_cast<char*>(ptr));
        if (it == buffers_.end()) return false;
        if (type) *type = it->second.type;
        if (size) *size = it->second.size;
        return true;
    }

private:
    std::mutex lock_;
    std::map<char*, Buffer> buffers_;
};

}  // namespace

char* AllocBuffer(BufferType type, size_t size) { return BufferTable::Instance().Alloc(type, size); }
char* ReallocBuffer(char* ptr, size_t size) { return BufferTable::Instance().Realloc(ptr, size); }
bool FreeBuffer(char* ptr) { return BufferTable::Instance().Free(ptr); }
bool BufferInfo(const char* ptr, BufferType* type, size_t* size) {
    return BufferTable::Instance().Info(ptr, type, size);
}

}  // namespace gtquery::world::atmi

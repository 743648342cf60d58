#include <algorithm>
#include <cstring>

#include "platform/tcp.h"

namespace gtquery::os {

namespace {
// Large enough for a call frame of the gateway's size and its header; longer payloads are read
// straight into the caller's storage once this is drained.
constexpr size_t kReadBuffer = 16 * 1024;
}  // namespace

TcpConnection::Status TcpConnection::RecvExact(void* data, size_t size, int timeoutMs) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (bufferPos_ < bufferEnd_) {
            const size_t n = std::min(size, bufferEnd_ - bufferPos_);
            std::memcpy(p, buffer_.get() + bufferPos_, n);
            bufferPos_ += n;
            p += n;
            size -= n;
            continue;
        }
        size_t got = 0;
        if (size >= kReadBuffer) {
            const Status s = RecvSome(p, size, timeoutMs, got);
            if (s != Status::Ok) return s;
            p += got;
            size -= got;
            continue;
        }
        if (!buffer_) buffer_ = std::make_unique<char[]>(kReadBuffer);
        const Status s = RecvSome(buffer_.get(), kReadBuffer, timeoutMs, got);
        if (s != Status::Ok) return s;
        bufferPos_ = 0;
        bufferEnd_ = got;
    }
    return Status::Ok;
}

}  // namespace gtquery::os

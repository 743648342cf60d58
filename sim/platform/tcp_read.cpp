#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/tcp.h"

namespace gtquery::os {

namespace {
// Large enough for a call frame of the gateway's size and its header; longer payloads are read
// straight into the caller's storage once this is drained.
constexpr size_t kReadBuffer = 16 * 1024;
}  // namespace

TcpConnection::Status TcpConnection::RecvExact(void* data, size_t size, int timeoutMs) {
    return Receive(data, size, timeoutMs, nullptr);
}

TcpConnection::Status TcpConnection::RecvExactBy(void* data, size_t size,
                                                 std::chrono::steady_clock::time_point deadline) {
    return Receive(data, size, -1, &deadline);
}

TcpConnection::Status TcpConnection::Receive(void* data, size_t size, int timeoutMs,
                                             const std::chrono::steady_clock::time_point* deadline) {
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
        int wait = timeoutMs;
        if (deadline) {
            const int64_t left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return Status::Timeout;
            wait = int(std::min<int64_t>(left, timeoutMs < 0 ? INT32_MAX : timeoutMs));
        }
        if (size >= kReadBuffer) {
            const Status s = RecvSome(p, size, wait, got);
            if (s != Status::Ok) return s;
            p += got;
            size -= got;
            continue;
        }
        if (!buffer_) buffer_ = std::make_unique<char[]>(kReadBuffer);
        const Status s = RecvSome(buffer_.get(), kReadBuffer, wait, got);
        if (s != Status::Ok) return s;
        bufferPos_ = 0;
        bufferEnd_ = got;
    }
    return Status::Ok;
}

}  // namespace gtquery::os

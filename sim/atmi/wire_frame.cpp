#include "wire_frame.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace gtquery::world {

namespace {

// Shifting fixes the byte order whatever the machine's own is: 300 goes out as 00 00 01 2C.
void PutU32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// Takes unsigned bytes because a plain char of 0x80 or more could be sign-extended and spoil the
// higher bits.
uint32_t GetU32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

FrameStatus FromTcp(os::TcpConnection::Status s) {
    switch (s) {
        case os::TcpConnection::Status::Ok: return FrameStatus::Ok;
        case os::TcpConnection::Status::Closed: return FrameStatus::Closed;
        case os::TcpConnection::Status::Timeout: return FrameStatus::Timeout;
        default: return FrameStatus::Error;
    }
}

using Clock = std::chrono::steady_clock;

// The header; with `deadline`, the frame's deadline is set once its first byte has come (when the
// limits give one) and the rest of the header is read by it.
FrameStatus ReadHeader(os::TcpConnection& c, Frame& f, uint32_t& length, const FrameLimits& limits,
                       std::optional<Clock::time_point>* deadline) {
    unsigned char h[16];
    const bool whole = deadline && limits.wholeFrameMs >= 0;
    // With one time limit for both the header is one read (one wait and one receive, not two each).
    const bool split = whole || limits.idleTimeoutMs != limits.frameTimeoutMs;
    auto s = c.RecvExact(h, split ? 1 : sizeof h, limits.idleTimeoutMs);
    if (split && s == os::TcpConnection::Status::Ok) {
        if (whole) {
            *deadline = Clock::now() + std::chrono::milliseconds(limits.wholeFrameMs);
            s = c.RecvExactBy(h + 1, sizeof h - 1, **deadline);
        } else {
            s = c.RecvExact(h + 1, sizeof h - 1, limits.frameTimeoutMs);
        }
    }
    if (s != os::TcpConnection::Status::Ok) return FromTcp(s);
    if (GetU32(h) != kFrameMagic) return FrameStatus::BadMagic;
    length = GetU32(h + 12);
    if (length > kMaxFramePayload || length > limits.maxPayload) return FrameStatus::TooLarge;
    f.kind = FrameKind(GetU32(h + 4));
    f.code = int32_t(GetU32(h + 8));
    f.payload.clear();
    return FrameStatus::Ok;
}

}  // namespace

FrameStatus SendFrame(os::TcpConnection& c, const Frame& f) {
    if (f.payload.size() > kMaxFramePayload) return FrameStatus::TooLarge;
    // A small frame goes in one send; a large payload is sent from where it is, not copied behind
    // its header (a reply of many rows would be held twice).
    constexpr size_t kCopyUpTo = 64 * 1024;
    const bool copy = f.payload.size() <= kCopyUpTo;
    std::string buf;
    buf.reserve(16 + (copy ? f.payload.size() : 0));
    PutU32(buf, kFrameMagic);
    PutU32(buf, uint32_t(f.kind));
    PutU32(buf, uint32_t(f.code));
    PutU32(buf, uint32_t(f.payload.size()));
    if (copy) {
        buf += f.payload;
        return FromTcp(c.SendAll(buf.data(), buf.size()));
    }
    auto s = c.SendAll(buf.data(), buf.size());
    return FromTcp(s == os::TcpConnection::Status::Ok ? c.SendAll(f.payload.data(), f.payload.size()) : s);
}

FrameStatus RecvFrame(os::TcpConnection& c, Frame& f, int timeoutMs) {
    return RecvFrame(c, f, FrameLimits{timeoutMs, timeoutMs, kMaxFramePayload});
}

FrameStatus RecvFrameHeader(os::TcpConnection& c, Frame& f, uint32_t& length, const FrameLimits& limits) {
    return ReadHeader(c, f, length, limits, nullptr);
}

FrameStatus RecvFramePayload(os::TcpConnection& c, char* data, uint32_t length, const FrameLimits& limits) {
    return length == 0 ? FrameStatus::Ok : FromTcp(c.RecvExact(data, length, limits.frameTimeoutMs));
}

FrameStatus RecvFrame(os::TcpConnection& c, Frame& f, const FrameLimits& limits) {
    constexpr size_t kPiece = 64 * 1024;
    uint32_t len = 0;
    std::optional<Clock::time_point> deadline;
    auto st = ReadHeader(c, f, len, limits, &deadline);
    if (st != FrameStatus::Ok) return st;
    // The string grows only as the bytes come: a header that claims much costs nothing by itself.
    while (f.payload.size() < len) {
        size_t have = f.payload.size();
        size_t piece = std::min<size_t>(kPiece, len - have);
        f.payload.resize(have + piece);
        st = deadline ? FromTcp(c.RecvExactBy(f.payload.data() + have, piece, *deadline))
                      : RecvFramePayload(c, f.payload.data() + have, uint32_t(piece), limits);
        if (st != FrameStatus::Ok) {
            f.payload.clear();
            return st;
        }
    }
    return FrameStatus::Ok;
}

void PutText(std::string& out, const std::string& text) {
    // "abc" takes seven bytes: 00 00 00 03, then the letters.
    PutU32(out, uint32_t(text.size()));
    out += text;
}

bool GetText(const std::string& in, size_t& pos, std::string& text) {
    if (in.size() < pos + 4) return false;
    uint32_t len = GetU32(reinterpret_cast<const unsigned char*>(in.data() + pos));
    // Comparing what remains, rather than adding len to pos, cannot overflow on a huge length. On
    // failure pos and text stay unchanged; on success pos stands at the next text.
    if (in.size() - pos - 4 < len) return false;
    text.assign(in, pos + 4, len);
    pos += 4 + len;
    return true;
}

}  // namespace gtquery::world

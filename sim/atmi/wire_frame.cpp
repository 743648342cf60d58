#include "wire_frame.h"

#include <algorithm>

namespace gtquery::world {

namespace {

void PutU32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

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

}  // namespace

FrameStatus SendFrame(os::TcpConnection& c, const Frame& f) {
    if (f.payload.size() > kMaxFramePayload) return FrameStatus::TooLarge;
    std::string buf;
    buf.reserve(16 + f.payload.size());
    PutU32(buf, kFrameMagic);
    PutU32(buf, uint32_t(f.kind));
    PutU32(buf, uint32_t(f.code));
    PutU32(buf, uint32_t(f.payload.size()));
    buf += f.payload;
    return FromTcp(c.SendAll(buf.data(), buf.size()));
}

FrameStatus RecvFrame(os::TcpConnection& c, Frame& f, int timeoutMs) {
    return RecvFrame(c, f, FrameLimits{timeoutMs, timeoutMs, kMaxFramePayload});
}

FrameStatus RecvFrame(os::TcpConnection& c, Frame& f, const FrameLimits& limits) {
    constexpr size_t kPiece = 64 * 1024;
    unsigned char h[16];
    auto s = c.RecvExact(h, 1, limits.idleTimeoutMs);
    if (s == os::TcpConnection::Status::Ok) s = c.RecvExact(h + 1, sizeof h - 1, limits.frameTimeoutMs);
    if (s != os::TcpConnection::Status::Ok) return FromTcp(s);
    if (GetU32(h) != kFrameMagic) return FrameStatus::BadMagic;
    uint32_t len = GetU32(h + 12);
    if (len > kMaxFramePayload || len > limits.maxPayload) return FrameStatus::TooLarge;
    f.kind = FrameKind(GetU32(h + 4));
    f.code = int32_t(GetU32(h + 8));
    f.payload.clear();
    while (f.payload.size() < len) {
        size_t have = f.payload.size();
        size_t piece = std::min<size_t>(kPiece, len - have);
        f.payload.resize(have + piece);
        s = c.RecvExact(f.payload.data() + have, piece, limits.frameTimeoutMs);
        if (s != os::TcpConnection::Status::Ok) {
            f.payload.clear();
            return FromTcp(s);
        }
    }
    return FrameStatus::Ok;
}

void PutText(std::string& out, const std::string& text) {
    PutU32(out, uint32_t(text.size()));
    out += text;
}

bool GetText(const std::string& in, size_t& pos, std::string& text) {
    if (in.size() < pos + 4) return false;
    uint32_t len = GetU32(reinterpret_cast<const unsigned char*>(in.data() + pos));
    if (in.size() - pos - 4 < len) return false;
    text.assign(in, pos + 4, len);
    pos += 4 + len;
    return true;
}

}  // namespace gtquery::world

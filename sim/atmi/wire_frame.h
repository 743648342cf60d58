#pragma once
// The frames between libkxatmi and tradesim: a 16-byte header (magic, kind, code, payload length,
// all big-endian 32-bit) and a payload of at most kMaxFramePayload bytes.
#include <cstdint>
#include <string>

#include "platform/tcp.h"

namespace gtquery::world {

constexpr uint32_t kFrameMagic = 0x4B585731;  // "KXW1"
constexpr uint32_t kMaxFramePayload = 64u * 1024u * 1024u;

enum class FrameKind : uint32_t {
    Init = 1,         // payload: usrname, cltname, passwd, grpname (each a length-prefixed text)
    Call = 2,         // payload: service name (length-prefixed), then the request bytes
    Term = 3,         // no payload, no answer
    InitReply = 101,  // code 0 or an error number; payload: error text
    CallReply = 102,  // code 0, TPESVCFAIL with the service's reply, or an error number with a text
};

struct Frame {
    FrameKind kind = FrameKind::Term;
    int32_t code = 0;
    std::string payload;
};

enum class FrameStatus { Ok, Closed, Timeout, Error, TooLarge, BadMagic };

FrameStatus SendFrame(os::TcpConnection& c, const Frame& f);
// How long a reader waits and how much it takes. The payload is read in pieces as it arrives, so a
// header that only claims a large payload costs nothing until the bytes come.
struct FrameLimits {
    int idleTimeoutMs = -1;   // for the first byte of the header (< 0: no limit)
    int frameTimeoutMs = -1;  // for each further read once the frame has begun (< 0: no limit)
    uint32_t maxPayload = kMaxFramePayload;
    // For RecvFrame: the rest of the frame, from its first byte, within this in all (< 0: no limit),
    // so that a peer sending a byte now and then cannot hold the reader for longer.
    int wholeFrameMs = -1;
};

// timeoutMs applies to the first byte and to each further read (< 0: no limit).
FrameStatus RecvFrame(os::TcpConnection& c, Frame& f, int timeoutMs);
// A payload longer than limits.maxPayload is TooLarge, told by the header before any of it is read.
FrameStatus RecvFrame(os::TcpConnection& c, Frame& f, const FrameLimits& limits);

// A frame in two steps, for a reader that places the payload in storage of its own (no second copy
// of a large reply): the header first (kind, code and the payload's length; f.payload is left
// empty), then exactly `length` payload bytes into `data`.
FrameStatus RecvFrameHeader(os::TcpConnection& c, Frame& f, uint32_t& length, const FrameLimits& limits);
FrameStatus RecvFramePayload(os::TcpConnection& c, char* data, uint32_t length, const FrameLimits& limits);

void PutText(std::string& out, const std::string& text);
// Reads one length-prefixed text at `pos`; false when the payload is too short.
bool GetText(const std::string& in, size_t& pos, std::string& text);

}  // namespace gtquery::world

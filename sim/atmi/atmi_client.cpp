// The XATMI client: one context (one server connection) per thread, reached through WSNADDR.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "atmi.h"
#include "atmi_buffers.h"
#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"
#include "wire_frame.h"

namespace gtquery::world::atmi {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kDefaultBlockTimeSeconds = 120;

// Kept per thread, so one thread's failure does not overwrite the number another is about to read
// with gettperrno. Of the successful calls only tpcall sets it back to 0.
thread_local int t_tperrno = 0;

int Fail(int err) {
    t_tperrno = err;
    return -1;
}

struct Address {
    std::string host;
    uint16_t port = 0;
};

// "//host:port", several of them separated by ',' or '|', optionally in parentheses.
std::vector<Address> ParseWsnAddr(const std::string& text) {
    std::vector<Address> out;
    std::string cleaned;
    for (char c : text) {
        if (c == '(' || c == ')') continue;
        // Both separators become ',' so one split handles them. For example
        // "(//a:7001|b:7002,//c:70000)" yields only a:7001: the second item lacks "//" and the
        // third port is out of range. Bad items are skipped without an error.
        cleaned += (c == '|') ? ',' : c;
    }
    size_t start = 0;
    while (start <= cleaned.size()) {
        size_t end = cleaned.find(',', start);
        std::string item = Trim(cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (item.rfind("//", 0) == 0) {
            item = item.substr(2);
            size_t colon = item.rfind(':');
            // The last colon splits host from port, and colon > 0 refuses an item with an empty
            // host.
            if (colon != std::string::npos && colon > 0) {
                std::string portText = item.substr(colon + 1);
                // At most five digits reach std::stoi, so it cannot throw on overflow; 99999 still
                // passes here and is refused by the range test below.
                bool digits = !portText.empty() && portText.size() <= 5 &&
                              portText.find_first_not_of("0123456789") == std::string::npos;
                if (digits) {
                    int port = std::stoi(portText);
                    if (port > 0 && port < 65536) out.push_back({item.substr(0, colon), uint16_t(port)});
                }
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Reads the environment on each call, so a change made through tuxputenv applies from the next
// wait on. Missing, unparsable or out-of-range values fall back to 120 seconds; the upper bound of
// 86399 seconds gives 86399000 ms, which still fits an int.
int BlockTimeMs() {
    auto v = os::GetEnv("KXATMI_BLOCKTIME");
    if (v) {
        try {
            int s = StrToInt(Trim(*v));
            if (s > 0 && s < 86400) return s * 1000;
        } catch (...) {
        }
    }
    return kDefaultBlockTimeSeconds * 1000;
}

struct Context {
    std::unique_ptr<os::TcpConnection> connection;
};

// Empty until OpenContext succeeds. Threads never share a connection, so request and reply need no
// lock. Only tpterm sends a Term frame; a thread that just ends releases its context without one.
thread_local std::unique_ptr<Context> t_context;

// TPINIT fields have a fixed width and may be filled to the last byte with no NUL, so the scan
// stops at the field size.
std::string FieldText(const char* field, size_t size) {
    size_t n = strnlen(field, size);
    return std::string(field, n);
}

// Opens this thread's context: connects and presents the TPINIT identity.
int OpenContext(const TPINIT* info) {
    auto addrText = os::GetEnv("WSNADDR").value_or("");
    auto addrs = ParseWsnAddr(addrText);
    // An unset or empty WSNADDR is reported as TPESYSTEM, a text with no usable address in it as
    // TPEINVAL.
    if (addrs.empty()) return Fail(addrText.empty() ? TPESYSTEM : TPEINVAL);
    std::unique_ptr<os::TcpConnection> conn;
    // Addresses are tried in the listed order until one connects, each with its own 5000 ms limit,
    // so unreachable entries at the front delay the join.
    for (const auto& a : addrs) {
        conn = os::TcpConnection::Connect(a.host, a.port, kConnectTimeoutMs);
        if (conn) break;
    }
    if (!conn) return Fail(TPESYSTEM);
    Frame init;
    init.kind = FrameKind::Init;
    // The four texts must keep this order, since the frame carries no field names. Without a
    // TPINIT they are sent as empty texts, not left out.
    PutText(init.payload, info ? FieldText(info->usrname, sizeof info->usrname) : "");
    PutText(init.payload, info ? FieldText(info->cltname, sizeof info->cltname) : "");
    PutText(init.payload, info ? FieldText(info->passwd, sizeof info->passwd) : "");
    PutText(init.payload, info ? FieldText(info->grpname, sizeof info->grpname) : "");
    if (SendFrame(*conn, init) != FrameStatus::Ok) return Fail(TPESYSTEM);
    Frame reply;
    if (RecvFrame(*conn, reply, BlockTimeMs()) != FrameStatus::Ok || reply.kind != FrameKind::InitReply)
        return Fail(TPESYSTEM);
    // Codes outside 1 to 25 become TPESYSTEM, so the caller only sees numbers that tpstrerror has
    // a text for.
    if (reply.code != 0) return Fail(reply.code > 0 && reply.code < TPMAXVAL ? reply.code : TPESYSTEM);
    auto ctx = std::make_unique<Context>();
    ctx->connection = std::move(conn);
    // The context is stored only after the server has accepted the join; on every earlier return
    // conn is released and the thread stays without a context.
    t_context = std::move(ctx);
    return 0;
}

// Places `data` into the caller's receive buffer, growing it when needed; the length counts the
// terminating zero byte, as for every STRING buffer.
bool StoreReply(const std::string& data, char** odata, long* olen) {
    size_t size = 0;
    if (!BufferInfo(*odata, nullptr, &size)) return false;
    // A 512-byte buffer holds a reply of up to 511 bytes; one of 512 needs 513 and moves the
    // buffer. The caller must then use the pointer in *odata, as the old one has been freed.
    if (size < data.size() + 1) {
        char* grown = ReallocBuffer(*odata, data.size() + 1);
        if (!grown) return false;
        *odata = grown;
    }
    std::memcpy(*odata, data.data(), data.size());
    (*odata)[data.size()] = '\0';
    *olen = long(data.size() + 1);
    return true;
}

}  // namespace
}  // namespace gtquery::world::atmi

using namespace gtquery::world;
using namespace gtquery::world::atmi;

extern "C" {

int tpinit(TPINIT* tpinfo) {
    // The new TPINIT is not looked at in this case; to join under another identity the thread has
    // to call tpterm first.
    if (t_context) return 0;   // this thread already has its context
    if (tpinfo) {
        BufferType type;
        size_t size = 0;
        // A TPINIT record may come from tpalloc or from the caller's own storage.
        if (BufferInfo(reinterpret_cast<char*>(tpinfo), &type, &size) && size < sizeof(TPINIT)) return Fail(TPEINVAL);
    }
    return OpenContext(tpinfo) < 0 ? -1 : 0;
}

int tpterm(void) {
    if (t_context) {
        Frame term;
        term.kind = FrameKind::Term;
        // The send result is ignored: the context is dropped whether or not the server could be
        // told, and tpterm succeeds even without a context.
        SendFrame(*t_context->connection, term);
        t_context.reset();
    }
    return 0;
}

char* tpalloc(char* type, char* subtype, long size) {
    (void)subtype;
    if (!type) {
        Fail(TPEINVAL);
        return nullptr;
    }
    if (size < 0 || size > long(kMaxFramePayload)) {
        Fail(TPEINVAL);
        return nullptr;
    }
    // Small requests are raised to 512 bytes, so tpalloc("STRING", NULL, 0) gives a usable buffer.
    // tprealloc applies no such minimum.
    if (std::strcmp(type, "STRING") == 0) return AllocBuffer(BufferType::String, size_t(size < 512 ? 512 : size));
    if (std::strcmp(type, "TPINIT") == 0) {
        size_t n = size_t(size) < sizeof(TPINIT) ? sizeof(TPINIT) : size_t(size);
        return AllocBuffer(BufferType::TpInit, n);
    }
    Fail(TPENOENT);
    return nullptr;
}

char* tprealloc(char* ptr, long size) {
    if (!ptr || size < 0 || size > long(kMaxFramePayload)) {
        Fail(TPEINVAL);
        return nullptr;
    }
    // ReallocBuffer refuses only pointers that are not live buffers, hence TPEINVAL. The buffer
    // type is carried over.
    char* p = ReallocBuffer(ptr, size_t(size));
    if (!p) Fail(TPEINVAL);
    return p;
}

void tpfree(char* ptr) {
    if (ptr) FreeBuffer(ptr);
}

int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags) {
    (void)ilen;
    (void)flags;
    // The arguments are all checked before any connection is opened, so a bad call neither joins
    // the server nor disturbs an existing context.
    if (!svc || !*svc || std::strlen(svc) > 127 || !odata || !*odata || !olen) return Fail(TPEINVAL);
    size_t insize = 0;
    BufferType intype = BufferType::String;
    if (idata && !BufferInfo(idata, &intype, &insize)) return Fail(TPEINVAL);
    if (idata && intype != BufferType::String) return Fail(TPEITYPE);
    if (!BufferInfo(*odata, nullptr, nullptr)) return Fail(TPEINVAL);
    if (!t_context && OpenContext(nullptr) < 0) return -1;   // implicit join, as the standard allows

    Frame call;
    call.kind = FrameKind::Call;
    PutText(call.payload, svc);
    // The request ends at the first NUL or at the buffer's own size, whichever comes first; ilen
    // plays no part. The bytes are copied, so idata and *odata may be the same buffer.
    if (idata) call.payload.append(idata, strnlen(idata, insize));
    auto& conn = *t_context->connection;
    if (SendFrame(conn, call) != FrameStatus::Ok) {
        // Part of the frame may already be sent, so the connection cannot carry another one.
        // Unless the thread calls tpinit first, its next tpcall joins again with an empty
        // identity.
        t_context.reset();
        return Fail(TPESYSTEM);
    }
    Frame reply;
    auto st = RecvFrame(conn, reply, BlockTimeMs());
    if (st != FrameStatus::Ok || reply.kind != FrameKind::CallReply) {
        // A late reply would be taken for the next call's: the context is dropped either way.
        t_context.reset();
        return Fail(st == FrameStatus::Timeout ? TPETIME : TPESYSTEM);
    }
    // TPESVCFAIL still delivers the service's reply into *odata and *olen although the call
    // returns -1, so callers can read both after that error.
    if (reply.code == 0 || reply.code == TPESVCFAIL) {
        if (!StoreReply(reply.payload, odata, olen)) return Fail(TPEINVAL);
        if (reply.code == TPESVCFAIL) return Fail(TPESVCFAIL);
        t_tperrno = 0;
        return 0;
    }
    // The error text in the payload is not passed on. The frame has been read completely, so the
    // context stays open for the next call.
    return Fail(reply.code > 0 && reply.code < TPMAXVAL ? reply.code : TPESYSTEM);
}

int gettperrno(void) {
    return t_tperrno;
}

char* tpstrerror(int err) {
    static const char* const texts[] = {
        "no error",
        "TPEABORT - transaction cannot commit",
        "TPEBADDESC - bad call descriptor",
        "TPEBLOCK - blocking condition found",
        "TPEINVAL - invalid arguments given",
        "TPELIMIT - a system limit has been reached",
        "TPENOENT - no entry found",
        "TPEOS - operating system error",
        "TPEPERM - bad permissions",
        "TPEPROTO - protocol error",
        "TPESVCERR - server error while handling request",
        "TPESVCFAIL - application level service failure",
        "TPESYSTEM - internal system error",
        "TPETIME - timeout occurred",
        "TPETRAN - error starting transaction",
        "TPGOTSIG - signal received and TPSIGRSTRT not specified",
        "TPERMERR - resource manager error",
        "TPEITYPE - type and/or subtype do not match service's",
        "TPEOTYPE - type and/or subtype do not match buffer's or unknown",
        "TPERELEASE - invalid release",
        "TPEHAZARD - heuristic transaction error",
        "TPEHEURISTIC - heuristic transaction error",
        "TPEEVENT - event occurred",
        "TPEMATCH - service name cannot be advertised due to matching conflict",
        "TPEDIAGNOSTIC - function failed - check diagnostic value",
        "TPEMIB - administrative request failed",
    };
    // The table is indexed by error number and needs one entry for each value from 0 to TPMAXVAL -
    // 1, in the order of the defines.
    if (err < 0 || err >= TPMAXVAL) return const_cast<char*>("unknown error");
    return const_cast<char*>(texts[err]);
}

int tuxputenv(char* string) {
    if (!string) return Fail(TPEINVAL);
    const char* eq = std::strchr(string, '=');
    // A name is required, so "=x" is refused, while "NAME=" passes an empty value on. Only the
    // first '=' splits; later ones belong to the value.
    if (!eq || eq == string) return Fail(TPEINVAL);
    gtquery::os::SetEnv(std::string(string, size_t(eq - string)), std::string(eq + 1));
    return 0;
}

int tpchkauth(void) {
    return Fail(TPEPROTO);
}

int Fget(void* fbfr, unsigned int fieldid, int oc, char* loc, unsigned int* maxlen) {
    (void)fbfr, (void)fieldid, (void)oc, (void)loc, (void)maxlen;
    return Fail(TPEPROTO);
}

int Fchg(void* fbfr, unsigned int fieldid, int oc, char* value, unsigned int len) {
    (void)fbfr, (void)fieldid, (void)oc, (void)value, (void)len;
    return Fail(TPEPROTO);
}

int Fadd(void* fbfr, unsigned int fieldid, char* value, unsigned int len) {
    (void)fbfr, (void)fieldid, (void)value, (void)len;
    return Fail(TPEPROTO);
}

}  // extern "C"

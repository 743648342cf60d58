// The XATMI client: contexts (each one server connection), each current on one thread at a time,
// reached through WSNADDR.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
constexpr int kJoinTimeoutMs = 10000;
// A workstation client's block time: a call that is not answered within it fails with TPETIME, so a
// frozen server (its connections open, nothing answering) never holds a caller for good.
constexpr int kDefaultBlockTimeSeconds = 60;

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
        cleaned += (c == '|') ? ',' : c;
    }
    size_t start = 0;
    while (start <= cleaned.size()) {
        size_t end = cleaned.find(',', start);
        std::string item = Trim(cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (item.rfind("//", 0) == 0) {
            item = item.substr(2);
            size_t colon = item.rfind(':');
            if (colon != std::string::npos && colon > 0) {
                std::string portText = item.substr(colon + 1);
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

// The most associations (open contexts) one process may hold; tpinit fails with TPELIMIT past it.
constexpr size_t kMaxContexts = 64;

struct Context {
    std::unique_ptr<os::TcpConnection> connection;
    std::thread::id current;  // the thread whose current context this is (none: free)
};

// Every open context of the process by handle. Never destroyed: other libraries may end their
// contexts from their own static destructors, after this library's would have run.
struct ContextTable {
    std::mutex lock;
    std::map<TPCONTEXT_T, std::unique_ptr<Context>> contexts;
    TPCONTEXT_T lastHandle = 0;
};

ContextTable& Contexts() {
    static ContextTable& table = *new ContextTable;
    return table;
}

// The calling thread's current context. When the thread ends, its current context ends with it
// (the association is closed); contexts it left behind by a second tpinit stay open.
struct CurrentContext {
    TPCONTEXT_T handle = TPNULLCONTEXT;
    ~CurrentContext();
};
thread_local CurrentContext t_current;

// The current context's connection; nullptr when the thread has none.
os::TcpConnection* CurrentConnection() {
    if (t_current.handle == TPNULLCONTEXT) return nullptr;
    ContextTable& t = Contexts();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.contexts.find(t_current.handle);
    return it == t.contexts.end() ? nullptr : it->second->connection.get();
}

// Ends the thread's current context: the server is told when `tell`, the association is closed.
void EndCurrent(bool tell) {
    if (t_current.handle == TPNULLCONTEXT) return;
    std::unique_ptr<Context> ended;
    {
        ContextTable& t = Contexts();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.contexts.find(t_current.handle);
        if (it != t.contexts.end()) {
            ended = std::move(it->second);
            t.contexts.erase(it);
        }
    }
    t_current.handle = TPNULLCONTEXT;
    if (ended && tell) {
        Frame term;
        term.kind = FrameKind::Term;
        SendFrame(*ended->connection, term);
    }
}

CurrentContext::~CurrentContext() { EndCurrent(true); }

// Leaves the thread's current context (it stays open) for none.
void LeaveCurrent() {
    if (t_current.handle == TPNULLCONTEXT) return;
    ContextTable& t = Contexts();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.contexts.find(t_current.handle);
    if (it != t.contexts.end()) it->second->current = std::thread::id();
    t_current.handle = TPNULLCONTEXT;
}

std::string FieldText(const char* field, size_t size) {
    size_t n = strnlen(field, size);
    return std::string(field, n);
}

// Opens a new context for this thread and makes it the current one: connects and presents the
// TPINIT identity. The thread's previous context, if any, stays open.
int OpenContext(const TPINIT* info) {
    {
        ContextTable& t = Contexts();
        std::lock_guard<std::mutex> g(t.lock);
        if (t.contexts.size() >= kMaxContexts) return Fail(TPELIMIT);
    }
    auto addrText = os::GetEnv("WSNADDR").value_or("");
    auto addrs = ParseWsnAddr(addrText);
    if (addrs.empty()) return Fail(addrText.empty() ? TPESYSTEM : TPEINVAL);
    std::unique_ptr<os::TcpConnection> conn;
    for (const auto& a : addrs) {
        conn = os::TcpConnection::Connect(a.host, a.port, kConnectTimeoutMs);
        if (conn) break;
    }
    if (!conn) return Fail(TPESYSTEM);
    Frame init;
    init.kind = FrameKind::Init;
    PutText(init.payload, info ? FieldText(info->usrname, sizeof info->usrname) : "");
    PutText(init.payload, info ? FieldText(info->cltname, sizeof info->cltname) : "");
    PutText(init.payload, info ? FieldText(info->passwd, sizeof info->passwd) : "");
    PutText(init.payload, info ? FieldText(info->grpname, sizeof info->grpname) : "");
    if (SendFrame(*conn, init) != FrameStatus::Ok) return Fail(TPESYSTEM);
    Frame reply;
    // Joining is part of making the connection: a server that accepts and then answers nothing fails it
    // within its own limit, not a whole block time (the gateway's retry joins again after a call that
    // timed out, and would otherwise wait two block times on a frozen server).
    if (RecvFrame(*conn, reply, std::min(BlockTimeMs(), kJoinTimeoutMs)) != FrameStatus::Ok ||
        reply.kind != FrameKind::InitReply)
        return Fail(TPESYSTEM);
    if (reply.code != 0) return Fail(reply.code > 0 && reply.code < TPMAXVAL ? reply.code : TPESYSTEM);
    auto ctx = std::make_unique<Context>();
    ctx->connection = std::move(conn);
    ctx->current = std::this_thread::get_id();
    TPCONTEXT_T handle = TPNULLCONTEXT;
    {
        ContextTable& t = Contexts();
        std::lock_guard<std::mutex> g(t.lock);
        if (t.contexts.size() >= kMaxContexts) return Fail(TPELIMIT);  // others joined meanwhile
        handle = ++t.lastHandle;
        t.contexts.emplace(handle, std::move(ctx));
    }
    LeaveCurrent();
    t_current.handle = handle;
    return 0;
}

// Makes the caller's receive buffer hold `length` bytes and the terminating zero byte.
bool ReserveReply(char** odata, size_t length) {
    size_t size = 0;
    if (!BufferInfo(*odata, nullptr, &size)) return false;
    if (size >= length + 1) return true;
    char* grown = ReallocBuffer(*odata, length + 1);
    if (!grown) return false;
    *odata = grown;
    return true;
}

}  // namespace
}  // namespace gtquery::world::atmi

using namespace gtquery::world;
using namespace gtquery::world::atmi;

extern "C" {

int tpinit(TPINIT* tpinfo) {
    const bool multi = tpinfo && (tpinfo->flags & TPMULTICONTEXTS) != 0;
    // Without the flag a thread that has joined keeps its context (the standard's single-context
    // rule); with it every tpinit is a new association.
    if (!multi && CurrentConnection()) return 0;
    if (tpinfo) {
        BufferType type;
        size_t size = 0;
        // A TPINIT record may come from tpalloc or from the caller's own storage.
        if (BufferInfo(reinterpret_cast<char*>(tpinfo), &type, &size) && size < sizeof(TPINIT)) return Fail(TPEINVAL);
    }
    return OpenContext(tpinfo) < 0 ? -1 : 0;
}

int tpterm(void) {
    EndCurrent(true);
    return 0;
}

int tpgetctxt(TPCONTEXT_T* context, long flags) {
    if (!context || flags != 0) return Fail(TPEINVAL);
    *context = CurrentConnection() ? t_current.handle : TPNULLCONTEXT;
    return 0;
}

int tpsetctxt(TPCONTEXT_T context, long flags) {
    if (flags != 0) return Fail(TPEINVAL);
    if (context == TPNULLCONTEXT) {
        LeaveCurrent();
        return 0;
    }
    if (context == t_current.handle && CurrentConnection()) return 0;
    ContextTable& t = Contexts();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.contexts.find(context);
        if (it == t.contexts.end()) return Fail(TPENOENT);
        if (it->second->current != std::thread::id()) return Fail(TPEPROTO);  // another thread's current one
    }
    LeaveCurrent();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.contexts.find(context);
    if (it == t.contexts.end()) return Fail(TPENOENT);
    if (it->second->current != std::thread::id()) return Fail(TPEPROTO);
    it->second->current = std::this_thread::get_id();
    t_current.handle = context;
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
    if (!svc || !*svc || std::strlen(svc) > 127 || !odata || !*odata || !olen) return Fail(TPEINVAL);
    size_t insize = 0;
    BufferType intype = BufferType::String;
    if (idata && !BufferInfo(idata, &intype, &insize)) return Fail(TPEINVAL);
    if (idata && intype != BufferType::String) return Fail(TPEITYPE);
    if (!BufferInfo(*odata, nullptr, nullptr)) return Fail(TPEINVAL);
    if (!CurrentConnection() && OpenContext(nullptr) < 0) return -1;  // implicit join, as the standard allows

    Frame call;
    call.kind = FrameKind::Call;
    PutText(call.payload, svc);
    if (idata) call.payload.append(idata, strnlen(idata, insize));
    // Only this thread uses its current context, so the connection stays while the call runs.
    auto& conn = *CurrentConnection();
    if (SendFrame(conn, call) != FrameStatus::Ok) {
        EndCurrent(false);
        return Fail(TPESYSTEM);
    }
    // The reply's payload goes straight into the caller's receive buffer: a large reply is never
    // held twice.
    const int blockMs = BlockTimeMs();
    const FrameLimits limits{blockMs, blockMs, kMaxFramePayload};
    Frame reply;
    uint32_t length = 0;
    auto st = RecvFrameHeader(conn, reply, length, limits);
    if (st != FrameStatus::Ok || reply.kind != FrameKind::CallReply) {
        // A late reply would be taken for the next call's: the context is dropped either way.
        EndCurrent(false);
        return Fail(st == FrameStatus::Timeout ? TPETIME : TPESYSTEM);
    }
    const bool carriesReply = reply.code == 0 || reply.code == TPESVCFAIL;
    if (carriesReply && !ReserveReply(odata, length)) {
        EndCurrent(false);  // the payload stays unread on the connection
        return Fail(TPEINVAL);
    }
    std::string discarded;  // an error's text, not handed to the caller
    if (!carriesReply) discarded.resize(length);
    st = RecvFramePayload(conn, carriesReply ? *odata : discarded.data(), length, limits);
    if (st != FrameStatus::Ok) {
        EndCurrent(false);
        return Fail(st == FrameStatus::Timeout ? TPETIME : TPESYSTEM);
    }
    if (carriesReply) {
        (*odata)[length] = '\0';
        *olen = long(length) + 1;  // a STRING buffer's length counts its terminator
        if (reply.code == TPESVCFAIL) return Fail(TPESVCFAIL);
        t_tperrno = 0;
        return 0;
    }
    return Fail(reply.code > 0 && reply.code < TPMAXVAL ? reply.code : TPESYSTEM);
}

int gettperrno(void) { return t_tperrno; }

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
    if (err < 0 || err >= TPMAXVAL) return const_cast<char*>("unknown error");
    return const_cast<char*>(texts[err]);
}

int tuxputenv(char* string) {
    if (!string) return Fail(TPEINVAL);
    const char* eq = std::strchr(string, '=');
    if (!eq || eq == string) return Fail(TPEINVAL);
    gtquery::os::SetEnv(std::string(string, size_t(eq - string)), std::string(eq + 1));
    return 0;
}

int tpchkauth(void) { return Fail(TPEPROTO); }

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

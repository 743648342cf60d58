// _CallServiceE: one middleware call through the XATMI client bound by name.
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/bindings/atmi_client.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "pubfunc_settings.h"

namespace gtquery::pubfunc {
namespace {

using atmi::AtmiClient;

// Results of a failed call.
constexpr int32_t kNoClient = -1;
constexpr int32_t kInitFailed = -2;
constexpr int32_t kNoBuffer = -3;
constexpr int32_t kServiceFailed = -4;
constexpr int32_t kCallFailed = -5;

void CopyField(char* field, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string MiddlewareError(const AtmiClient& c, const std::string& what) {
    int err = c.gettperrno();
    return what + "失败: " + std::to_string(err) + " " + c.ErrorText(err);
}

// Joins the application (a new association with the multiple-contexts flag): the addressing comes
// from WSNADDR, the user is the login's operator, the password "tuxedo_pass".
bool JoinApplication(const AtmiClient& c, std::string& error) {
    if (auto addr = os::GetEnv("WSNADDR"); addr && !addr->empty() && c.tuxputenv) {
        std::string assignment = "WSNADDR=" + *addr;
        c.tuxputenv(assignment.data());
    }
    char type[] = "TPINIT";
    char* buffer = c.tpalloc(type, nullptr, atmi::kTpInitSize);
    if (!buffer) {
        error = MiddlewareError(c, "tpalloc(TPINIT)");
        return false;
    }
    std::memset(buffer, 0, atmi::kTpInitSize);
    auto* init = reinterpret_cast<atmi::TPINIT*>(buffer);
    CopyField(init->usrname, sizeof init->usrname, LoginValue(*LoadSettings(), "OperatorNo"));
    CopyField(init->cltname, sizeof init->cltname, WorkstationIdentity().IpAddress);
    CopyField(init->passwd, sizeof init->passwd, os::GetEnv("tuxedo_pass").value_or(""));
    init->flags = atmi::kTpMultiContexts;
    int rc = c.tpinit(init);
    if (rc < 0) error = MiddlewareError(c, "tpinit");
    std::memset(buffer, 0, atmi::kTpInitSize);  // no password left in the buffer
    c.tpfree(buffer);
    return rc >= 0;
}

// This library's own context on each thread that calls it: joined on the first call, kept between
// calls and left when the library is unloaded. Around each call the thread's own current context
// (the gateway's, say) is put aside and restored, so neither ends the other's. With a client that
// cannot switch contexts the thread has one context, shared: joining again is a no-op there.
class OwnContexts {
public:
    ~OwnContexts() {
        // At unload: end every context this library opened.
        std::lock_guard<std::mutex> g(lock_);
        if (!client_) return;
        atmi::TPCONTEXT_T previous = atmi::kTpNullContext;
        client_->tpgetctxt(&previous, 0);
        for (const auto& [thread, joined] : byThread_)
            if (client_->tpsetctxt(joined.context, 0) == 0) client_->tpterm();
        client_->tpsetctxt(previous, 0);
    }

    // The calling thread's context of this library, or kTpNullContext when it has none yet;
    // `address` receives the WSNADDR it was joined with.
    atmi::TPCONTEXT_T Find(std::string& address) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = byThread_.find(std::this_thread::get_id());
        if (it == byThread_.end()) return atmi::kTpNullContext;
        address = it->second.address;
        return it->second.context;
    }
    void Remember(const AtmiClient& c, atmi::TPCONTEXT_T context, const std::string& address) {
        std::lock_guard<std::mutex> g(lock_);
        client_ = &c;
        byThread_[std::this_thread::get_id()] = Joined{context, address};
    }
    void Forget() {
        std::lock_guard<std::mutex> g(lock_);
        byThread_.erase(std::this_thread::get_id());
    }

private:
    std::mutex lock_;
    const AtmiClient* client_ = nullptr;
    struct Joined {
        atmi::TPCONTEXT_T context;
        std::string address;  // WSNADDR at the join
    };
    std::map<std::thread::id, Joined> byThread_;
};

OwnContexts& Contexts() {
    static OwnContexts contexts;
    return contexts;
}

// Makes this library's context the thread's current one, joining when there is none; `previous`
// receives the context to restore afterwards.
bool EnterOwnContext(const AtmiClient& c, atmi::TPCONTEXT_T& previous, std::string& error) {
    previous = atmi::kTpNullContext;
    if (!c.HasContextFunctions()) return JoinApplication(c, error);
    c.tpgetctxt(&previous, 0);
    OwnContexts& own = Contexts();
    const std::string address = os::GetEnv("WSNADDR").value_or("");
    std::string joinedAt;
    atmi::TPCONTEXT_T mine = own.Find(joinedAt);
    if (mine != atmi::kTpNullContext) {
        if (c.tpsetctxt(mine, 0) == 0) {
            if (joinedAt == address) return true;
            c.tpterm();  // the middleware moved: its old association is of no use
        }
        own.Forget();  // ended meanwhile: join again
    }
    if (!JoinApplication(c, error)) {
        c.tpsetctxt(previous, 0);
        return false;
    }
    c.tpgetctxt(&mine, 0);
    own.Remember(c, mine, address);
    return true;
}

void LeaveOwnContext(const AtmiClient& c, atmi::TPCONTEXT_T previous) {
    if (c.HasContextFunctions()) c.tpsetctxt(previous, 0);
}

// Ends this library's context on the calling thread after a middleware error: the next call joins
// afresh.
void EndOwnContext(const AtmiClient& c) {
    c.tpterm();
    if (c.HasContextFunctions()) Contexts().Forget();
}

// A STRING buffer holding `text` and its terminator.
char* StringBuffer(const AtmiClient& c, const std::string& text) {
    char type[] = "STRING";
    char* b = c.tpalloc(type, nullptr, long(text.size() + 1));
    if (b) std::memcpy(b, text.c_str(), text.size() + 1);
    return b;
}

// The text of a STRING reply buffer; its length counts the terminator when the client reports one.
std::string ReplyText(const char* buffer, long length) {
    if (!buffer) return "";
    if (length > 0) return std::string(buffer, strnlen(buffer, size_t(length)));
    return buffer;
}

int32_t CallInContext(const AtmiClient& c, const char* serviceName, const char* request, std::string& reply) {
    char* send = StringBuffer(c, request ? request : "");
    char* receive = StringBuffer(c, "");
    if (!send || !receive) {
        reply = MiddlewareError(c, "tpalloc(STRING)");
        if (send) c.tpfree(send);
        if (receive) c.tpfree(receive);
        return kNoBuffer;
    }
    std::string service = serviceName ? serviceName : "";
    long received = 0;
    int rc = c.tpcall(service.data(), send, 0, &receive, &received, 0);
    int32_t result = 0;
    if (rc < 0) {
        int err = c.gettperrno();
        if (err == atmi::kTpeSvcFail) {
            // The service ran and failed: its reply is the error description.
            reply = ReplyText(receive, received);
            result = kServiceFailed;
        } else {
            reply = "调用服务" + service + "失败: " + std::to_string(err) + " " + c.ErrorText(err);
            result = kCallFailed;
            EndOwnContext(c);  // the next call joins afresh
        }
    } else {
        reply = ReplyText(receive, received);
    }
    c.tpfree(send);
    if (receive) c.tpfree(receive);
    return result;
}

int32_t CallService(const char* serviceName, const char* request, std::string& reply) {
    std::string error;
    // The stand-in library is its host process's: it names the client as that process's variables do.
    const os::ProcessEnvironmentVariables variables;
    const AtmiClient* c = atmi::BindAtmiClient(variables, &error);
    if (!c) {
        reply = "找不到中间件客户端库" + atmi::AtmiLibraryName(variables) + ": " + error;
        return kNoClient;
    }
    if (!c->HasCallFunctions()) {
        reply = "中间件客户端库" + c->libraryName + "缺少XATMI函数";
        return kNoClient;
    }
    atmi::TPCONTEXT_T previous = atmi::kTpNullContext;
    if (!EnterOwnContext(*c, previous, error)) {
        reply = error;
        return kInitFailed;
    }
    int32_t result = CallInContext(*c, serviceName, request, reply);
    LeaveOwnContext(*c, previous);
    return result;
}

}  // namespace
}  // namespace gtquery::pubfunc

extern "C" int32_t GTQ_LIBCALL _CallServiceE(const char* serviceName, const char* request, gtquery::LibString* reply) {
    std::string text;
    int32_t rc = gtquery::pubfunc::CallService(serviceName, request, text);
    if (reply) reply->Assign(text);
    return rc;
}

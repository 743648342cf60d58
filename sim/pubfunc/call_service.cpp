// _CallServiceE: one middleware call through the XATMI client bound by name.
#include <cstring>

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

// Joins the application on this thread (a no-op when the thread has its context already): the
// addressing comes from WSNADDR, the user is the login's operator, the password "tuxedo_pass".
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
    CopyField(init->usrname, sizeof init->usrname, LoginValue(LoadSettings(), "OperatorNo"));
    CopyField(init->cltname, sizeof init->cltname, os::HostIPv4());
    CopyField(init->passwd, sizeof init->passwd, os::GetEnv("tuxedo_pass").value_or(""));
    init->flags = atmi::kTpMultiContexts;
    int rc = c.tpinit(init);
    if (rc < 0) error = MiddlewareError(c, "tpinit");
    std::memset(buffer, 0, atmi::kTpInitSize);   // no password left in the buffer
    c.tpfree(buffer);
    return rc >= 0;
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

int32_t CallService(const char* serviceName, const char* request, std::string& reply) {
    std::string error;
    const AtmiClient* c = atmi::BindAtmiClient(&error);
    if (!c) {
        reply = "找不到中间件客户端库" + atmi::AtmiLibraryName() + ": " + error;
        return kNoClient;
    }
    if (!c->HasCallFunctions()) {
        reply = "中间件客户端库" + c->libraryName + "缺少XATMI函数";
        return kNoClient;
    }
    if (!JoinApplication(*c, error)) {
        reply = error;
        return kInitFailed;
    }
    char* send = StringBuffer(*c, request ? request : "");
    char* receive = StringBuffer(*c, "");
    if (!send || !receive) {
        reply = MiddlewareError(*c, "tpalloc(STRING)");
        if (send) c->tpfree(send);
        if (receive) c->tpfree(receive);
        return kNoBuffer;
    }
    std::string service = serviceName ? serviceName : "";
    long received = 0;
    int rc = c->tpcall(service.data(), send, 0, &receive, &received, 0);
    int32_t result = 0;
    if (rc < 0) {
        int err = c->gettperrno();
        if (err == atmi::kTpeSvcFail) {
            // The service ran and failed: its reply is the error description.
            reply = ReplyText(receive, received);
            result = kServiceFailed;
        } else {
            reply = "调用服务" + service + "失败: " + std::to_string(err) + " " + c->ErrorText(err);
            result = kCallFailed;
            c->tpterm();   // the next call joins afresh
        }
    } else {
        reply = ReplyText(receive, received);
    }
    c->tpfree(send);
    if (receive) c->tpfree(receive);
    return result;
}

}  // namespace
}  // namespace gtquery::pubfunc

extern "C" int32_t _CallServiceE(const char* serviceName, const char* request, std::string* reply) {
    std::string text;
    int32_t rc = gtquery::pubfunc::CallService(serviceName, request, text);
    if (reply) *reply = std::move(text);
    return rc;
}

#pragma once
// The middleware client of the gateway dataset: the XATMI table of the client library named by env
// GTQUERY_ATMI_LIBRARY (default "libwsc.so"), bound at every request, and the per-thread context.
// Thread rule: several threads may make gateway requests at once, each on contexts of its own; the
// cached TPINIT names and the texts kept alive for tuxputenv are process-wide, under one lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bindings/atmi_client.h"
#include "platform/os/environment_variables.h"

namespace gtquery {

// Binds the client library's entry points; the table stays valid for the life of the process (the
// library is never unloaded); `variables` name the library. Fails with
// "找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!" when it cannot be loaded.
const atmi::AtmiClient& BindTuxedoClient(const os::EnvironmentVariables& variables);

// tpterm, then up to 20 tpinit attempts (50 ms apart; none begun once 5 s have passed since the first,
// so a server that lets each wait its block time is not asked again) with a fresh TPINIT record: user "pid:exe",
// client the host's IPv4 address, password `password` (cut to 30 characters), the multiple-contexts
// flag. Returns the tpinit result; fails "内存分配失败" / "TPINIT函数未加载！" / "初始化连接失败!".
int InitTuxedoContext(const atmi::AtmiClient& client, const std::string& password);

// Joins a context for the calling thread to keep when TUXEDO_CONNECTION_TYPE of `variables` is "1"
// (InitTuxedoContext with tuxedo_pass): for a new thread that is about to make gateway requests, whose
// first request would otherwise find no context, fail and be sent again. A failure is left to that
// first request, which then joins as always. Never fails.
void BeginKeptTuxedoContext(const os::EnvironmentVariables& variables);

// Ends the calling thread's kept context when TUXEDO_CONNECTION_TYPE of `variables` is "1" (with any
// other type no context outlives its request): for a thread that made gateway requests and now ends,
// so that its association with the middleware does not outlive it. Never fails.
void EndKeptTuxedoContext(const os::EnvironmentVariables& variables);

// Forgets the cached TPINIT user and client names (computed again on the next use).
void ForgetTuxedoNames();

// What a round trip tells its caller as it goes (the gateway's trace and statistics). Each is called
// at most once, in this order; a failure ends the round trip before the later ones.
class ITuxedoCallObserver {
public:
    virtual ~ITuxedoCallObserver() = default;
    // The client is bound and addressed; no context has been made and nothing sent yet.
    virtual void Starting() = 0;
    // The buffers are ready and `length` bytes are about to go out.
    virtual void Sending(long length) = 0;
    // The service answered `received` bytes (on the retry when the first call failed), before the
    // probe that follows a retry.
    virtual void Answered(long received) = 0;
};

// The answer of a round trip. It holds the request's middleware buffers and, unless the connection
// type is "1", the request's context: both go (tpfree on each buffer, then tpterm) when it is
// destroyed, so a caller keeps it for as long as the request lasts.
class TTuxedoReply {
public:
    struct Exchange;
    explicit TTuxedoReply(std::unique_ptr<Exchange> exchange);
    TTuxedoReply(TTuxedoReply&&) noexcept;
    TTuxedoReply& operator=(TTuxedoReply&&) noexcept;
    ~TTuxedoReply();

    // The reply bytes in the receive buffer (null once taken) and their count.
    const char* Data() const;
    size_t Length() const;
    // How long the answered tpcall took, in milliseconds of the tick count.
    uint32_t CallMs() const;
    // Hands the receive buffer to the caller, freed with tpfree when the returned pointer goes; an empty
    // pointer (and the buffer stays here) when the client has no tpfree.
    std::unique_ptr<char, void (*)(char*)> TakeData();

private:
    std::unique_ptr<Exchange> exchange_;
};

// One request's round trip through the middleware: binds the client (BindTuxedoClient), hands it
// WSNADDR of `variables` through tuxputenv when set, makes a context of its own for the request unless
// TUXEDO_CONNECTION_TYPE is "1" (InitTuxedoContext with tuxedo_pass), allocates the four STRING
// buffers (send and probe-send of message length + 1, receive and probe-receive of 8192 bytes) and calls
// `service` with `message`. A failed call is tried once more on a fresh context; after a retry the
// network must answer the "svc_testnetwork" probe. Fails with BindTuxedoClient's and InitTuxedoContext's
// texts, "Error allocating Send buffer!" / "Error allocating Receive buffer!", "调用tpcall失败:" + error
// number + text (the retry failed and the probe answered), "网络或者服务出现异常，请检查。" (the probe
// failed, after a failed or a working retry); the buffers are freed and the context ended before the
// failure leaves.
TTuxedoReply CallTuxedoService(const std::string& service, const std::string& message, ITuxedoCallObserver& observer,
                               const os::EnvironmentVariables& variables);

}  // namespace gtquery

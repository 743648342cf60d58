#include "gateway/tuxedo_client.h"

#include <atomic>
#include <cstring>
#include <list>
#include <random>

#include "common/call_watch.h"
#include "common/failure.h"
#include "common/thread_annotations.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

struct TpInitNames {
    std::string userName, clientName;
    bool ready = false;
};

// The names and the kept environment texts are the process's: several threads may make requests at
// once (accounts synchronised side by side), each on its own contexts.
Mutex& ProcessTextsLock() {
    static Mutex lock;
    return lock;
}

TpInitNames& Names() REQUIRES(ProcessTextsLock()) {
    static TpInitNames n;
    return n;
}

void CopyField(char* field, const std::string& text) {
    size_t n = std::min<size_t>(text.size(), 30);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

const atmi::AtmiClient& BindTuxedoClient(const os::EnvironmentVariables& variables) {
    const atmi::AtmiClient* client = atmi::BindAtmiClient(variables);
    if (!client) throw Failure("找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!");
    return *client;
}

void EndKeptTuxedoContext(const os::EnvironmentVariables& variables) {
    if (variables.Get("TUXEDO_CONNECTION_TYPE").value_or("2") != "1") return;
    try {
        const atmi::AtmiClient& tux = BindTuxedoClient(variables);
        if (tux.tpterm) tux.tpterm();
    } catch (...) {
        // No client, no context.
    }
}

void ForgetTuxedoNames() {
    MutexLock lock(ProcessTextsLock());
    Names() = TpInitNames{};
}

namespace {
// How long the tpinit attempts may go on together before the last failure is final.
constexpr uint32_t kTpinitAttemptsMs = 5000;
}  // namespace

int InitTuxedoContext(const atmi::AtmiClient& e, const std::string& password) {
    if (e.tpterm) e.tpterm();
    char type[] = "TPINIT";
    char* buffer = e.tpalloc ? e.tpalloc(type, nullptr, atmi::kTpInitSize) : nullptr;
    if (!buffer) throw Failure("内存分配失败");
    struct Release {
        const atmi::AtmiClient& e;
        char* p;
        ~Release() {
            if (e.tpfree) e.tpfree(p);
        }
    } release{e, buffer};
    std::memset(buffer, 0, atmi::kTpInitSize);
    auto* record = reinterpret_cast<atmi::TPINIT*>(buffer);
    record->flags = atmi::kTpMultiContexts;

    {
        MutexLock namesLock(ProcessTextsLock());
        TpInitNames& names = Names();
        if (!names.ready || names.clientName.empty()) {
            try {
                names.userName =
                    std::to_string(os::CurrentProcessId()) + ":" + os::ExtractFileName(Application().ExeName());
                if (names.userName.size() > 30) names.userName.resize(30);
                names.clientName = os::HostIPv4();
                if (names.clientName.size() > 30) names.clientName.resize(30);
            } catch (...) {
                names.clientName.clear();
            }
            names.ready = true;
        }
        CopyField(record->usrname, names.userName);
        CopyField(record->cltname, names.clientName);
    }
    CopyField(record->passwd, password);
    if (password.size() > 30) {
        // The middleware then checks a shortened password: say so once (never the value itself).
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            LogTask(0, "环境变量tuxedo_pass长" + std::to_string(password.size()) +
                           "个字符，TPINIT记录的密码只能容纳30个字符，只带去了前30个字符");
    }

    if (!e.tpinit) throw Failure("TPINIT函数未加载！");
    int result = -1;
    static thread_local std::minstd_rand rng(std::random_device{}());
    // The attempts are for a listener that refuses for a moment; a server that takes its whole block
    // time to answer each (frozen, its connections open) would hold the task twenty block times.
    const uint32_t started = os::TickCount();
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0 && os::TickCount() - started >= kTpinitAttemptsMs) break;
        try {
            result = e.tpinit(record);
        } catch (...) {
            os::SleepMs(static_cast<uint32_t>(rng() % 100));
            result = -99;
        }
        if (result >= 0) break;
        if (attempt < 19) os::SleepMs(50);
    }
    // The record held the password: leave nothing of it in the freed buffer.
    std::memset(record->passwd, 0, sizeof record->passwd);
    if (result < 0) throw Failure("初始化连接失败!");
    return result;
}

namespace {

// tuxputenv keeps the text it is given, as putenv does: every distinct text stays alive.
char* KeptEnvText(const std::string& text) {
    MutexLock lock(ProcessTextsLock());
    static std::list<std::string> kept;
    for (std::string& s : kept)
        if (s == text) return s.data();
    kept.push_back(text);
    return kept.back().data();
}

}  // namespace

void BeginKeptTuxedoContext(const os::EnvironmentVariables& variables) {
    if (variables.Get("TUXEDO_CONNECTION_TYPE").value_or("2") != "1") return;
    try {
        const atmi::AtmiClient& tux = BindTuxedoClient(variables);
        const std::string address = variables.Get("WSNADDR").value_or("");
        if (!address.empty() && tux.tuxputenv) tux.tuxputenv(KeptEnvText("WSNADDR=" + address));
        InitTuxedoContext(tux, variables.Get("tuxedo_pass").value_or(""));
    } catch (...) {
        // The first request tries again and says why.
    }
}

// Destroyed in reverse order of the members: the buffers are freed first, then the context is ended.
struct TTuxedoReply::Exchange {
    explicit Exchange(const atmi::AtmiClient& c) : client(c) {}
    ~Exchange() {
        if (client.tpfree)
            for (char* p : {send, probeSend, recv, probeRecv})
                if (p) client.tpfree(p);
        if (endsContext && client.tpterm) client.tpterm();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const atmi::AtmiClient& client;
    bool endsContext = false;
    char* send = nullptr;
    char* probeSend = nullptr;
    char* recv = nullptr;
    char* probeRecv = nullptr;
    long received = 0;
    uint32_t callMs = 0;
};

TTuxedoReply::TTuxedoReply(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
TTuxedoReply::TTuxedoReply(TTuxedoReply&&) noexcept = default;
TTuxedoReply& TTuxedoReply::operator=(TTuxedoReply&&) noexcept = default;
TTuxedoReply::~TTuxedoReply() = default;

const char* TTuxedoReply::Data() const { return exchange_->recv; }

size_t TTuxedoReply::Length() const { return exchange_->received > 0 ? static_cast<size_t>(exchange_->received) : 0; }

uint32_t TTuxedoReply::CallMs() const { return exchange_->callMs; }

std::unique_ptr<char, void (*)(char*)> TTuxedoReply::TakeData() {
    std::unique_ptr<char, void (*)(char*)> data(nullptr, exchange_->client.tpfree);
    if (exchange_->client.tpfree) {
        data.reset(exchange_->recv);
        exchange_->recv = nullptr;
    }
    return data;
}

TTuxedoReply CallTuxedoService(const std::string& service, const std::string& message, ITuxedoCallObserver& observer,
                               const os::EnvironmentVariables& variables) {
    // The client and its address; the password is for the TPINIT record of any context made here.
    const atmi::AtmiClient& tux = BindTuxedoClient(variables);
    std::string address = variables.Get("WSNADDR").value_or("");
    std::string password = variables.Get("tuxedo_pass").value_or("");
    if (!address.empty() && tux.tuxputenv) tux.tuxputenv(KeptEnvText("WSNADDR=" + address));
    observer.Starting();
    // From the context to the probe: any of them may wait on the middleware.
    const OutstandingCall outstanding(service);

    // A context per request unless the connection type is "1"; it is ended with the request whatever
    // the outcome, so it is owned before it is made.
    auto exchange = std::make_unique<TTuxedoReply::Exchange>(tux);
    TTuxedoReply::Exchange& x = *exchange;
    std::string connectionType = variables.Get("TUXEDO_CONNECTION_TYPE").value_or("2");
    x.endsContext = connectionType != "1";
    TTuxedoReply reply(std::move(exchange));
    if (x.endsContext) InitTuxedoContext(tux, password);

    // The call's buffers and the probe's, each holding the message.
    long sendSize = static_cast<long>(message.size()) + 1;
    char stringType[] = "STRING";
    if (tux.tpalloc) {
        x.send = tux.tpalloc(stringType, nullptr, sendSize);
        x.probeSend = tux.tpalloc(stringType, nullptr, sendSize);
        x.recv = tux.tpalloc(stringType, nullptr, 0x2000);
        x.probeRecv = tux.tpalloc(stringType, nullptr, 0x2000);
    }
    if (!x.send) throw Failure("Error allocating Send buffer!");
    if (!x.recv) throw Failure("Error allocating Receive buffer!");
    if (!x.probeSend) throw Failure("Error allocating Send buffer!");
    if (!x.probeRecv) throw Failure("Error allocating Receive buffer!");
    std::memcpy(x.send, message.c_str(), message.size() + 1);
    std::memcpy(x.probeSend, message.c_str(), message.size() + 1);

    long length = static_cast<long>(message.size());
    observer.Sending(length);
    std::string serviceName = service;  // tpcall takes a writable name

    if (!tux.tpcall) throw Failure("调用tpcall失败:tpcall函数未加载");
    auto probe = [&]() {
        char probeService[] = "svc_testnetwork";
        long probeLength = 0;
        return tux.tpcall(probeService, x.probeSend, length, &x.probeRecv, &probeLength, 0);
    };

    // The call; a failure (a lost reply, a broken context) gets one retry on a fresh context, and a
    // second failure is told apart by the probe: the network itself, or this service.
    uint32_t t0 = os::TickCount();
    int r = tux.tpcall(serviceName.data(), x.send, length, &x.recv, &x.received, 0);
    x.callMs = os::TickCount() - t0;
    bool firstFailed = r == -1;
    if (firstFailed) {
        InitTuxedoContext(tux, password);
        x.received = 0;
        t0 = os::TickCount();
        r = tux.tpcall(serviceName.data(), x.send, length, &x.recv, &x.received, 0);
        x.callMs = os::TickCount() - t0;
        if (r == -1) {
            int err = tux.gettperrno ? tux.gettperrno() : 0;
            std::string errText;
            if (tux.tpstrerror) {
                const char* t = tux.tpstrerror(err);
                if (t) errText = t;
            }
            if (probe() == -1) throw Failure("网络或者服务出现异常，请检查。");
            throw Failure("调用tpcall失败:" + std::to_string(err) + errText);
        }
    }
    observer.Answered(x.received);

    // After a retry the network must answer the probe.
    if (firstFailed && probe() == -1) throw Failure("网络或者服务出现异常，请检查。");
    return reply;
}

}  // namespace gtquery

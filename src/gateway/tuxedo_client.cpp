#include "gateway/tuxedo_client.h"

#include <atomic>
#include <cstring>
#include <random>

#include "common/failure.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

struct TpInitNames {
    std::string userName, clientName;
    bool ready = false;
};

TpInitNames& Names() {
    static TpInitNames n;
    return n;
}

void CopyField(char* field, const std::string& text) {
    size_t n = std::min<size_t>(text.size(), 30);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

const atmi::AtmiClient& BindTuxedoClient() {
    const atmi::AtmiClient* client = atmi::BindAtmiClient();
    if (!client) throw Failure("找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!");
    return *client;
}

void ForgetTuxedoNames() { Names() = TpInitNames{}; }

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

    TpInitNames& names = Names();
    if (!names.ready || names.clientName.empty()) {
        try {
            names.userName = std::to_string(os::CurrentProcessId()) + ":" + os::ExtractFileName(Application().ExeName());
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
    for (int attempt = 0; attempt < 20; ++attempt) {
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

}  // namespace gtquery

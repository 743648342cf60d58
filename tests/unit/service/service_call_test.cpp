// The service call and its trace, through a module with a fake environment, the running executable (which
// exports no running_log) and the load-time check of the middleware client.
#include <gtest/gtest.h>

#include "platform/bindings/atmi_client.h"

#include <chrono>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "fixtures/wait.h"
#include "platform/os/os.h"
#include "service/invoke_service.h"
#include "service/service_module.h"
#include "service/service_settings.h"
#include "service_test_support.h"

namespace gtquery {
namespace {

constexpr const char kNoModule[] = "[E] 框架加载失败";
constexpr const char kNoEntry[] = "[E] 框架链路跟踪库函数加载失败, 如未配置，请忽略该提示";

struct Recorder {
    std::vector<std::string> log;
    std::vector<std::string> calls;  // service|request|reply as found on entry
    int lookUps = 0;
    int32_t result = 0;
    std::string answer = "<ErrCode>0</ErrCode>";
};

// The service answers as the recorder says; the running executable opens when `executableOpens`.
class FakeModuleEnv final : public ServiceModuleEnv {
public:
    FakeModuleEnv(Recorder& r, bool executableOpens) : r_(r), executableOpens_(executableOpens) {}
    int32_t CallService(const char* service, const char* request, std::string* reply) override {
        r_.calls.push_back(std::string(service) + "|" + request + "|" + *reply);
        *reply = r_.answer;
        return r_.result;
    }
    std::unique_ptr<os::DynamicLibrary> OpenExecutable() override {
        ++r_.lookUps;
        return executableOpens_ ? os::DynamicLibrary::Self() : nullptr;
    }
    void* FindSymbol(const os::DynamicLibrary& lib, const char* name) override { return lib.Symbol(name); }
    void WriteLog(const std::string& text) override { r_.log.push_back(text); }

private:
    Recorder& r_;
    bool executableOpens_;
};

TEST(ServiceCall, HostWithoutRunningLogIsLookedUpThreeTimes) {
    ASSERT_EQ(os::DynamicLibrary::Self()->Symbol("running_log"), nullptr);
    for (bool opens : {true, false}) {
        Recorder r;
        FakeModuleEnv env(r, opens);
        TServiceModule module(env);
        for (int i = 1; i <= 5; ++i) {
            std::string reply;
            EXPECT_EQ(module.InvokeService("svc_liqdat_qry", "<a>" + std::to_string(i) + "</a>", reply), 0);
            EXPECT_EQ(reply, r.answer);
        }
        EXPECT_EQ(r.lookUps, 3);
        EXPECT_EQ(r.log, std::vector<std::string>(3, opens ? kNoEntry : kNoModule));
        ASSERT_EQ(r.calls.size(), 5u);  // every call still reaches the library
        EXPECT_EQ(r.calls[4], "svc_liqdat_qry|<a>5</a>|");
        EXPECT_FALSE(module.Traced());
    }
}

TEST(ServiceCall, ResultAndReplyPassUnchanged) {
    Recorder r;
    FakeModuleEnv env(r, false);
    TServiceModule module(env);
    r.result = -3;
    r.answer = "ORA-00054: resource busy";
    std::string reply = "left from before";
    EXPECT_EQ(module.InvokeService("svc_SettleMgt", "<x>1</x>", reply), -3);
    EXPECT_EQ(reply, "ORA-00054: resource busy");
    // The reply is handed over as it was: not cleared first.
    EXPECT_EQ(r.calls[0], "svc_SettleMgt|<x>1</x>|left from before");
    r.result = 7;
    EXPECT_EQ(module.InvokeService("svc_Elec_dx", "", reply), 7);
}

TEST(ServiceCall, CallServiceLogIsTheFrameworkLog) {
    // The production environment writes level-0 lines to CallService_<date>.log under the host's Logs folder.
    test::TempHome home("gtq_service");
    testing::TestApplication host(home.Path("host"));
    testing::AdoptedApplication adopted(host);
    WriteCallServiceLog("note from the service layer");
    std::string found;
    EXPECT_TRUE(testing::WaitUntil([&] {
        std::error_code ec;
        if (std::filesystem::exists(home.Path("Logs"), ec))
            for (const auto& f : std::filesystem::directory_iterator(home.Path("Logs"), ec)) {
                std::ifstream in(f.path(), std::ios::binary);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (f.path().filename().string().rfind("CallService_", 0) == 0 &&
                    text.find("[0][") != std::string::npos &&
                    text.find("]: note from the service layer\r\n") != std::string::npos)
                    found = text;
            }
        return !found.empty();
    }));
}

TEST(ServiceCall, FrontEndProgramsSetting) {
    EXPECT_TRUE(ParseFrontEndPrograms("").empty());
    EXPECT_EQ(ParseFrontEndPrograms(" Trade.EXE, ,vestrel.exe,ovestrel.exe "),
              (std::vector<std::string>{"trade.exe", "vestrel.exe", "ovestrel.exe"}));
}

#ifdef _WIN32
constexpr const char kPresentLibrary[] = "kernel32.dll";
#else
constexpr const char kPresentLibrary[] = "libc.so.6";
#endif

TEST(ServiceCall, MiddlewareClientPresenceCheck) {
    const std::string missing = "libgtq-no-such-client.so";
    // Another host: a missing client is not an error.
    EXPECT_EQ(CheckMiddlewareClient(missing, "/opt/trade/taskhost", {"trade.exe"}), nullptr);
    EXPECT_EQ(CheckMiddlewareClient(missing, "/opt/trade/taskhost", {}), nullptr);
    // A front-end host (its file name in any case): loading fails.
    try {
        CheckMiddlewareClient(missing, "/opt/trade/Trade.EXE", {"trade.exe"});
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_EQ(e.message(), "找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!");
    }
    // A present client is taken and kept (here a library every system of its kind has).
    EXPECT_NE(CheckMiddlewareClient(kPresentLibrary, "/opt/trade/Trade.EXE", {"trade.exe"}), nullptr);
}

// With the client present, the companion library is taken too unless the host's folder holds a
// wtuxws32.dll of its own; a missing companion or client is no error.
TEST(ServiceCall, TheCompanionLibraryIsTakenWhenTheHostFolderHasNoClient) {
    test::TempHome home("gtq_service");
    const std::string exe = home.Path("taskhost");
    std::unique_ptr<os::DynamicLibrary> companion;
    EXPECT_NE(CheckMiddlewareClient(kPresentLibrary, exe, {}, kPresentLibrary, &companion), nullptr);
    EXPECT_NE(companion, nullptr);
    companion.reset();
    EXPECT_NE(CheckMiddlewareClient(kPresentLibrary, exe, {}, "libgtq-no-such-companion.dll", &companion), nullptr);
    EXPECT_EQ(companion, nullptr);
    EXPECT_EQ(CheckMiddlewareClient("libgtq-no-such-client.so", exe, {}, kPresentLibrary, &companion), nullptr);
    EXPECT_EQ(companion, nullptr);
    home.Write("wtuxws32.dll", "");
    EXPECT_NE(CheckMiddlewareClient(kPresentLibrary, exe, {}, kPresentLibrary, &companion), nullptr);
    EXPECT_EQ(companion, nullptr);
#ifdef _WIN32
    EXPECT_EQ(atmi::AtmiCompanionLibraryName(), "libwsc.dll");
#else
    EXPECT_EQ(atmi::AtmiCompanionLibraryName(), "");
#endif
}

TEST(ServiceCall, LoadCapturesTheModuleNameAndToleratesAMissingClient) {
    test::TempHome home("gtq_service");
    testing::TestApplication host(home.Path("host"));
    testing::AdoptedApplication adopted(host);
    os::EnvironmentTable variables;
    variables.Set("GTQUERY_ATMI_LIBRARY", "libgtq-no-such-client.so");
    EXPECT_NO_THROW(LoadServiceModule(variables));
    // Linked into this test program, the module's own file is the program.
    EXPECT_EQ(ServiceModule().ModuleFileName(), os::ExtractFileName(os::ExecutablePath()));
    UnloadServiceModule();
    EXPECT_EQ(ServiceModule().ModuleFileName(), "");
}

}  // namespace
}  // namespace gtquery

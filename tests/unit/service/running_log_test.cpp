// A host that exports running_log (this program, built with its symbols exported): the entry is
// looked up once and called before every service call.
#include <gtest/gtest.h>

#include <vector>

#include "platform/bindings/library_call.h"
#include "platform/os/os.h"
#include "service/service_module.h"

namespace {

// Copies the two strings, since the pointers passed to running_log need not outlive the call;
// reserved is only compared with null.
struct TraceCall {
    std::string module;
    const void* reserved;
    std::string service;
};
// Shared by the exported function and the test. Nothing clears it, so the test's counts rely on
// its starting empty.
std::vector<TraceCall>& TraceCalls() {
    static std::vector<TraceCall> calls;
    return calls;
}

}  // namespace

#ifdef _WIN32
#define GTQ_PROGRAM_EXPORT __declspec(dllexport)
#else
#define GTQ_PROGRAM_EXPORT __attribute__((visibility("default")))
#endif

// C linkage keeps the name unmangled, which the lookup by the plain string running_log depends on.
extern "C" GTQ_PROGRAM_EXPORT void GTQ_LIBCALL running_log(const char* module, const void* reserved,
                                                           const char* service) {
    TraceCalls().push_back({module, reserved, service});
}

namespace gtquery {
namespace {

TEST(RunningLog, LookedUpOnceAndCalledBeforeEveryServiceCall) {
    ASSERT_NE(os::DynamicLibrary::Self()->Symbol("running_log"), nullptr) << "the program must export running_log";
    int lookUps = 0;
    std::vector<std::string> log;
    std::vector<size_t> tracesSeenByCall;
    // The production look-up of the running executable, watched; the service fails.
    struct Watched final : ServiceModuleEnv {
        int& lookUps;
        std::vector<std::string>& log;
        std::vector<size_t>& tracesSeenByCall;
        ServiceModuleEnv& production = ProductionServiceModuleEnv();
        Watched(int& l, std::vector<std::string>& g, std::vector<size_t>& t)
            : lookUps(l), log(g), tracesSeenByCall(t) {}
        int32_t CallService(const char*, const char*, std::string* reply) override {
            tracesSeenByCall.push_back(TraceCalls().size());
            *reply = "failed";
            return -1;  // a failing service is traced all the same
        }
        std::unique_ptr<os::DynamicLibrary> OpenExecutable() override {
            ++lookUps;
            return production.OpenExecutable();
        }
        void* FindSymbol(const os::DynamicLibrary& exe, const char* name) override {
            return production.FindSymbol(exe, name);
        }
        void WriteLog(const std::string& text) override { log.push_back(text); }
    } env(lookUps, log, tracesSeenByCall);
    TServiceModule module(env);
    module.SetModuleFileName("libgtquery.so");

    std::string reply;
    EXPECT_EQ(module.InvokeService("svc_liqdat_qry", "<a>1</a>", reply), -1);
    EXPECT_EQ(module.InvokeService("svc_Elec_dx", "<b>2</b>", reply), -1);
    EXPECT_EQ(module.InvokeService("svc_SettleMgt", "", reply), -1);
    EXPECT_EQ(lookUps, 1);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(TraceCalls().size(), 3u);
    EXPECT_EQ(tracesSeenByCall, (std::vector<size_t>{1, 2, 3}));
    const char* services[] = {"svc_liqdat_qry", "svc_Elec_dx", "svc_SettleMgt"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(TraceCalls()[i].module, "libgtquery.so");
        EXPECT_EQ(TraceCalls()[i].reserved, nullptr);
        EXPECT_EQ(TraceCalls()[i].service, services[i]);
    }
}

}  // namespace
}  // namespace gtquery

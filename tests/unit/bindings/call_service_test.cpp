// _CallServiceE through a fake XATMI client library bound by name.
#include <gtest/gtest.h>

#include "fixtures/temp_home.h"
#include "platform/bindings/atmi_client.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

class CallServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.Write("q7pubfunc.ini", "[Login]\nOperatorNo=7788\n");
        os::SetEnv("GTQUERY_ATMI_LIBRARY", FAKE_ATMI_PATH);
        os::SetEnv("WSNADDR", "//127.0.0.1:9999");
        os::SetEnv("tuxedo_pass", "app-pass");
        fake = os::DynamicLibrary::Open(FAKE_ATMI_PATH);
        ASSERT_TRUE(fake);
        live = reinterpret_cast<int (*)()>(fake->Symbol("fake_atmi_live_buffers"));
        auto strict = reinterpret_cast<void (*)(int)>(fake->Symbol("fake_atmi_strict_contexts"));
        ASSERT_TRUE(live && strict);
        strict(1);  // a thread's context lives until tpterm, as the middleware keeps it
    }
    // The fake's record of the last join or environment entry.
    std::string Last(const char* function) const {
        auto f = reinterpret_cast<const char* (*)()>(fake->Symbol(function));
        return f ? f() : "(no " + std::string(function) + ")";
    }
    int32_t Call(const std::string& svc, const std::string& request, std::string& reply) {
        int before = live();
        LibString text(reply);  // a variable that held a text before: the library replaces it
        int32_t rc = _CallServiceE(svc.c_str(), request.c_str(), &text);
        reply = text.Text();
        EXPECT_EQ(live(), before) << "buffers left allocated by " << svc;
        return rc;
    }
    testing::TempHome home{"gtq_bindings"};
    testing::ScopedEnv homeVariable{"GTQUERY_HOME", home.Dir().string()};
    std::unique_ptr<os::DynamicLibrary> fake;
    int (*live)() = nullptr;
};

TEST_F(CallServiceTest, SuccessGivesZeroAndTheReply) {
    // The old text must be replaced, not appended to.
    std::string reply = "stale";
    EXPECT_EQ(Call("echo", "<a>1</a>", reply), 0);
    EXPECT_EQ(reply, "echo:<a>1</a>");
    // The reply that does not fit the first buffer arrives whole.
    EXPECT_EQ(Call("big", "", reply), 0);
    EXPECT_EQ(reply, std::string(5000, 'x'));
}

TEST_F(CallServiceTest, JoinsWithTheLoginAndTheMiddlewareAddressing) {
    std::string reply;
    Call("missing", "", reply);  // a failed call ends this thread's context: the next one joins
    ASSERT_EQ(Call("echo", "x", reply), 0);
    // The address reaches the client library through its own environment entry, in NAME=value
    // form, and not just through the process environment.
    EXPECT_EQ(Last("fake_atmi_last_putenv"), "WSNADDR=//127.0.0.1:9999");
    // The user is the OperatorNo from the ini file that SetUp wrote, while the password comes from
    // the tuxedo_pass variable.
    EXPECT_EQ(Last("fake_atmi_last_user"), "7788");
    EXPECT_EQ(Last("fake_atmi_last_password"), "app-pass");
    // This function returns a number, so it cannot go through Last(), which reads text.
    auto flags = reinterpret_cast<long (*)()>(fake->Symbol("fake_atmi_last_flags"));
    EXPECT_EQ(flags(), atmi::kTpMultiContexts);
}

TEST_F(CallServiceTest, ServiceFailureGivesTheServicesReply) {
    std::string reply;
    // A service that fails still sends data. The caller gets a negative code together with that
    // data, not a middleware error text.
    EXPECT_LT(Call("svc_fail", "<x>1</x>", reply), 0);
    EXPECT_EQ(reply, "ORA-00054: resource busy");
}

TEST_F(CallServiceTest, MiddlewareErrorGivesItsTextAndTheNextCallJoinsAgain) {
    std::string reply;
    EXPECT_LT(Call("missing", "", reply), 0);
    // With no service reply to pass on, the text is made from the error and must name both the
    // service and the error code.
    EXPECT_NE(reply.find("missing"), std::string::npos) << reply;
    EXPECT_NE(reply.find("TPENOENT"), std::string::npos) << reply;
    auto inits = reinterpret_cast<int (*)()>(fake->Symbol("fake_atmi_inits"));
    // The count is read after the failure, so the rise by exactly 1 belongs to the next call,
    // which joins once and then succeeds.
    int before = inits();
    EXPECT_EQ(Call("echo", "again", reply), 0);
    EXPECT_EQ(reply, "echo:again");
    EXPECT_EQ(inits(), before + 1);
}

TEST_F(CallServiceTest, RefusedJoinIsAFailureWithTheMiddlewaresText) {
    // End any context of this thread first (a failed call does that).
    std::string reply;
    // If a context were still alive, the echo call would reuse it and never present the changed
    // password. SetUp puts the good password back for the next test.
    Call("missing", "", reply);
    os::SetEnv("tuxedo_pass", "refuse");
    EXPECT_LT(Call("echo", "x", reply), 0);
    EXPECT_NE(reply.find("TPEPERM"), std::string::npos) << reply;
}

TEST_F(CallServiceTest, MissingOrIncompleteClientLibraryIsAFailure) {
    std::string reply;
    os::SetEnv("GTQUERY_ATMI_LIBRARY", "/nonexistent/libnoclient.so");
    EXPECT_LT(Call("echo", "x", reply), 0);
    EXPECT_NE(reply.find("/nonexistent/libnoclient.so"), std::string::npos) << reply;
    os::SetEnv("GTQUERY_ATMI_LIBRARY", "libm.so.6");  // loads, but is no XATMI client
    EXPECT_LT(Call("echo", "x", reply), 0);
    EXPECT_NE(reply.find("libm.so.6"), std::string::npos) << reply;
}

TEST(AtmiClientTest, LibraryNameDefaultsToTheWorkstationClient) {
    os::EnvironmentTable variables;
#ifdef _WIN32
    const char* const workstationClient = "wtuxws32.dll";
#else
    const char* const workstationClient = "libwsc.so";
#endif
    EXPECT_EQ(atmi::AtmiLibraryName(variables), workstationClient);
    variables.Set("GTQUERY_ATMI_LIBRARY", "");
    EXPECT_EQ(atmi::AtmiLibraryName(variables), workstationClient);
    variables.Set("GTQUERY_ATMI_LIBRARY", FAKE_ATMI_PATH);
    EXPECT_EQ(atmi::AtmiLibraryName(variables), FAKE_ATMI_PATH);
    const atmi::AtmiClient* c = atmi::BindAtmiClient(variables);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->HasCallFunctions());
    EXPECT_NE(c->tprealloc, nullptr);
    EXPECT_EQ(c->Fget, nullptr);  // the fake offers no FML
    EXPECT_EQ(atmi::BindAtmiClient(variables), c);
}

}  // namespace
}  // namespace gtquery

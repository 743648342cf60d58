// The public function library's service calls against a running world: one association per
// thread, kept between calls, and never in the way of the caller's own middleware context.
#include <gtest/gtest.h>

#include <thread>

#include "platform/bindings/q7pubfunc.h"
#include "platform/os/ini_file.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

size_t Joins(const WorldFixture& world, const std::string& user) {
    const std::string log = world.ServerLog(), what = "tpinit user '" + user + "'";
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
}

int32_t CallProbe() {
    LibString text;
    int32_t rc = _CallServiceE("svc_testnetwork", "<x>1</x>", &text);
    const std::string reply = text.Text();
    EXPECT_EQ(reply, rc == 0 ? "<ErrCode>0</ErrCode>" : reply);
    return rc;
}

TEST(PubFuncInWorld, JoinsOncePerThreadAndLeavesTheCallersContextAlone) {
    WorldFixture world;
    world.ApplyEnvironment();
    os::SetEnv("GTQUERY_HOME", world.Folder());
    const std::string op = os::IniFile(world.Path("q7pubfunc.ini")).ReadString("Login", "OperatorNo", "");
    ASSERT_FALSE(op.empty());
    tpterm();

    for (int i = 0; i < 5; ++i) ASSERT_EQ(CallProbe(), 0);
    EXPECT_EQ(Joins(world, op), 1u);

    // The caller's own context (as the gateway keeps one) is current before and after each call,
    // and ending it does not end the library's.
    ASSERT_EQ(Join(world.AppPassword()), 0);
    TPCONTEXT_T own = TPNULLCONTEXT, now = TPNULLCONTEXT;
    ASSERT_EQ(tpgetctxt(&own, 0), 0);
    ASSERT_EQ(CallProbe(), 0);
    ASSERT_EQ(tpgetctxt(&now, 0), 0);
    EXPECT_EQ(now, own);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
    tpterm();
    ASSERT_EQ(CallProbe(), 0);
    EXPECT_EQ(Joins(world, op), 1u);
    ASSERT_EQ(tpgetctxt(&now, 0), 0);
    EXPECT_EQ(now, TPNULLCONTEXT);

    // Another thread has a context of its own.
    std::thread([] { EXPECT_EQ(CallProbe(), 0); }).join();
    EXPECT_EQ(Joins(world, op), 2u);

    // A lost association is joined again on the next call.
    world.StopServer();
    world.StartServer();
    EXPECT_LT(CallProbe(), 0);
    EXPECT_EQ(CallProbe(), 0);
    EXPECT_EQ(Joins(world, op), 3u);
}

// _FetchSQL keeps its ODBC connection between calls; after the server database was restarted that
// connection is stale, and the next read still answers (on a new connection).
TEST(PubFuncInWorld, AReadAfterTheDatabaseRestartedIsAnswered) {
    WorldFixture world({"--database", "postgresql"});
    os::SetEnv("GTQUERY_HOME", world.Folder());
    auto fetch = [] {
        Variant v;
        _FetchSQL(&v, "select C_DEAL_FLAG from TFLOW where L_FLOW_ID = 5", 20, 0, 0);
        return v.AsString();
    };
    ASSERT_EQ(fetch(), "1");
    world.KillDatabase();
    world.RunDatabase("start");
    EXPECT_EQ(fetch(), "1");
    // Without a database the read fails, and once it is back the next one works again.
    world.RunDatabase("stop");
    EXPECT_THROW(fetch(), std::exception);
    world.RunDatabase("start");
    EXPECT_EQ(fetch(), "1");
}

}  // namespace
}  // namespace gtquery::testing

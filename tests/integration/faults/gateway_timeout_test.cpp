// A slow gateway with the dataset's TimeOut set: one TREPORTTIMEOUT row per over-long call, none for
// the calls within the limit, whether the call opened a result or ran a statement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fault_world.h"
#include "fixtures/test_application.h"
#include "gateway/kx_query.h"
#include "platform/app/application.h"

namespace gtquery::faults {
namespace {

TEST(GatewayTimeoutFaults, OneReportPerOverlongCall) {
    testing::WorldFixture world({"--seed", "11"});
    world.ApplyEnvironment();
    testing::TestApplication home(testing::HostExecutableIn(world.Folder()));
    AdoptApplication(&home);
    os::SetEnv("GTQUERY_PUBFUNC_LIBRARY", testing::LibraryPath("q7pubfunc"));
    os::SetEnv("OperatorID", "7");
    testing::TradeDatabase trade(world.TradeDbPath());
    trade.Exec("DELETE FROM TREPORTTIMEOUT");

    const std::string slow = "svc_select_sql:1300,EXECSQL:1300,EXECSQL2:1300,svc_super_query:1300";
    struct Call {
        bool slow;
        bool open;
        std::string sql;
    };
    const std::vector<Call> calls = {
        {true, true, "select 'slow 1' from dual"},
        {false, true, "select 'fast 1' from dual"},
        {true, false, "update TBUSINFLAG set VC_BUSIN_NAME = VC_BUSIN_NAME where L_BUSIN_FLAG = -1"},
        {false, false, "update TBUSINFLAG set VC_BUSIN_NAME = VC_BUSIN_NAME where L_BUSIN_FLAG = -2"},
        {true, true, "select 'slow 2' from dual"},
    };
    std::vector<std::string> expected;
    for (const Call& c : calls) {
        world.SetFault("SlowServices", c.slow ? slow : "");
        TKXQuery q;
        q.SetTimeOut(1);
        q.SQL().Add(c.sql);
        if (c.open)
            q.Open();
        else
            q.ExecSQL();
        if (c.slow) expected.push_back(c.sql + "\r\n");
    }
    world.SetFault("SlowServices", "");
    AdoptApplication(nullptr);

    std::vector<std::string> reported;
    for (const auto& row : trade.Rows("SELECT VC_SQL, L_TIMEOUT FROM TREPORTTIMEOUT ORDER BY L_DATE, L_TIME, " +
                                      std::string(trade.RowPlace()))) {
        reported.push_back(row[0]);
        EXPECT_EQ(row[1], "1");
    }
    EXPECT_EQ(reported, expected);
}

}  // namespace
}  // namespace gtquery::faults

// The task's own gateway dataset (TKXQuery over the middleware client bound by name) against the
// world: the two sides of the gateway protocol agree.
#include <gtest/gtest.h>

#include "fixtures/world_fixture.h"
#include "gateway/gateway_settings.h"
#include "gateway/kx_query.h"

namespace gtquery::testing {
namespace {

// Drives SQL through TKXQuery, which is given no address or settings in the tests themselves.
// Suite setup therefore has an order: it builds one world dated 20240105, applies that world's
// environment to this process, then installs the signature settings read from the world's
// gtquery.ini, and only after that can a query run. Both tests share the world, so what one of
// them writes stays in its database for the other.
class GatewayClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new WorldFixture({"--date", "20240105"});
        world_->ApplyEnvironment();
        SetProcessGatewaySignatureSettings(LoadGatewaySignatureSettings(world_->Path("gtquery.ini")));
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static WorldFixture* world_;
};
WorldFixture* GatewayClientTest::world_ = nullptr;

TEST_F(GatewayClientTest, ProbeBusinessDateAndRows) {
    TKXQuery q;
    q.SQL().Add("select sysdate from dual ");
    q.Open();
    ASSERT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(0).DataType(), ftDateTime);
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("select sf_init_date from dual");
    q.Open();
    EXPECT_EQ(q.Fields(0).AsInteger(), 20240105);
    q.Close();
    q.SQL().SetText("select l_serial_no, en_settle_balance, vc_original_no from tpendsettle where l_serial_no in (11, 12) order by 1");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    q.First();
    // The column is selected in lower case and looked up once in upper and once in lower case, so
    // field lookup has to ignore case.
    EXPECT_EQ(q.FieldByName("L_SERIAL_NO").AsString(), "11");
    EXPECT_EQ(q.FieldByName("vc_original_no").AsString(), "SEED11");
}

TEST_F(GatewayClientTest, StatementsAndErrors) {
    TKXQuery q;
    // Setting the column to itself touches both TFLOW rows without changing data that other tests
    // read.
    q.SQL().Add("update TFLOW set VC_FLOW_NAME = VC_FLOW_NAME");
    EXPECT_EQ(q.ExecSQL(), 2);
    q.SQL().Clear();
    q.SQL().Add("insert into TCOUNTEROPENFUNDENT (BRANCH_NO, FUND_NAME) values ('1001', '招商''A')");
    EXPECT_EQ(q.ExecSQL(), 1);
    q.SQL().Clear();
    // 'x' cannot become a number for L_DATE. The refused insert must surface as an exception
    // carrying the database's code, and it leaves the row stored above as the one read back below.
    q.SQL().Add("insert into TCOUNTEROPENFUNDENT (BRANCH_NO, L_DATE) values ('1001', 'x')");
    try {
        q.ExecSQL();
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ORA-01722"), std::string::npos) << e.what();
    }
    q.SQL().SetText("select FUND_NAME from TCOUNTEROPENFUNDENT");
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "招商'A");
}

}  // namespace
}  // namespace gtquery::testing

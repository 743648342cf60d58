#include <gtest/gtest.h>

#include <memory>

#include "common/convert.h"
#include "common/failure.h"
#include "fixtures/test_application.h"
#include "fixtures/world_fixture.h"
#include "gateway/gateway_env.h"
#include "gateway/gateway_settings.h"
#include "gateway/kx_database.h"
#include "gateway/kx_query.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

class GatewayWorld : public ::testing::Test {
protected:
    // A Friday: the business date the gateway reports is the world's.
    static void SetUpTestSuite() { world_ = new testing::WorldFixture({"--date", "20240105"}); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        host_ = std::make_unique<testing::TestApplication>(testing::HostExecutableIn(world_->Folder()));
        AdoptApplication(host_.get());
        world_->ApplyEnvironment();
        os::UnsetEnv("vc_session_id");
        os::UnsetEnv("Sysparameter62395");
        settings_ = std::make_unique<TGatewaySettings>();
    }
    void TearDown() override {
        settings_.reset();
        AdoptApplication(nullptr);
    }

    // The process's variables and the settings of the world's home, as the task's wiring makes them.
    static GatewayEnv Env() { return GatewayEnv{vars_, *settings_, stats_}; }
    static void Exec(const std::string& sql) {
        TKXQuery q(Env());
        q.SQL().Add(sql);
        q.ExecSQL();
    }

    static testing::WorldFixture* world_;
    static inline os::ProcessEnvironmentVariables vars_;
    static inline std::unique_ptr<TGatewaySettings> settings_;
    static inline TGatewayStatistics stats_;
    std::unique_ptr<testing::TestApplication> host_;  // the world folder is the host's home (signature settings)
};

testing::WorldFixture* GatewayWorld::world_ = nullptr;

TEST_F(GatewayWorld, OpenAndReadTheConnectionProbe) {
    TKXDataBase db(vars_);
    db.SetDatabaseName("KXDB" + std::to_string(os::TickCount()));
    TKXQuery q(Env());
    q.SetDatabaseName(db.DatabaseName());
    q.SQL().Add("select sysdate from dual ");
    q.Open();
    ASSERT_TRUE(q.Active());
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(0).DataType(), ftDateTime);
    EXPECT_GT(q.Fields(0).AsDateTime(), EncodeDate(2000, 1, 1));
    EXPECT_FALSE(q.Fields(0).AsString().empty());
    q.Close();
}

TEST_F(GatewayWorld, TheBusinessDateAndTheSeedsRowsComeBackAsStored) {
    TKXQuery q(Env());
    q.SQL().Add("select sf_init_date from dual");
    q.Open();
    EXPECT_EQ(q.Fields(0).AsInteger(), 20240105);
    q.Close();
    q.SQL().SetText(
        "select l_serial_no, en_settle_balance, vc_original_no from tpendsettle "
        "where l_serial_no in (11, 12) order by 1");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    q.First();
    EXPECT_EQ(q.FieldByName("L_SERIAL_NO").AsString(), "11");
    EXPECT_EQ(q.FieldByName("vc_original_no").AsString(), "SEED11");
}

TEST_F(GatewayWorld, StatementsCountTheirRowsAndAWrongValueFailsWithTheDatabasesCode) {
    TKXQuery q(Env());
    q.SQL().Add("update TFLOW set VC_FLOW_NAME = VC_FLOW_NAME");
    EXPECT_EQ(q.ExecSQL(), 2);
    q.SQL().Clear();
    q.SQL().Add("insert into TCOUNTEROPENFUNDENT (BRANCH_NO, FUND_NAME) values ('1001', '招商''A')");
    EXPECT_EQ(q.ExecSQL(), 1);
    q.SQL().Clear();
    q.SQL().Add("insert into TCOUNTEROPENFUNDENT (BRANCH_NO, L_DATE) values ('1001', 'x')");
    try {
        q.ExecSQL();
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ORA-01722"), std::string::npos) << e.what();
    }
    q.SQL().SetText("select FUND_NAME from TCOUNTEROPENFUNDENT");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(0).AsString(), "招商'A");
}

TEST_F(GatewayWorld, RowsTypesAndExecSqlWhileOpen) {
    Exec("delete from TBUSINFLAG where L_BUSIN_FLAG >= 9000");
    TKXQuery w(Env());
    w.SQL().Add("insert into TBUSINFLAG(L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE) values (9001, '申购''A', '1')");
    EXPECT_EQ(w.ExecSQL(), 1);
    w.SQL().Clear();
    w.SQL().Add("insert into TBUSINFLAG(L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE) values (9002, null, '2')");
    EXPECT_EQ(w.ExecSQL(), 1);

    TKXQuery q(Env());
    q.SQL().Add(
        "select L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE from TBUSINFLAG where L_BUSIN_FLAG >= 9000 "
        "order by L_BUSIN_FLAG");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("l_busin_flag").AsInteger(), 9001);
    EXPECT_EQ(q.FieldByName("VC_BUSIN_NAME").AsString(), "申购'A");
    q.Next();
    ASSERT_FALSE(q.Eof());
    EXPECT_TRUE(q.FieldByName("VC_BUSIN_NAME").IsNull());

    // A statement through the same dataset leaves the open result and its row alone.
    q.SQL().Clear();
    q.SQL().Add("update TBUSINFLAG set C_BUSIN_TYPE = '9' where L_BUSIN_FLAG = 9001");
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_EQ(q.FieldByName("L_BUSIN_FLAG").AsInteger(), 9002);
    q.Close();

    q.SQL().Clear();
    q.SQL().Add("select C_BUSIN_TYPE from TBUSINFLAG where L_BUSIN_FLAG = 9001");
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "9");
}

TEST_F(GatewayWorld, DatabaseErrorReachesTheCallerWrapped) {
    TKXQuery q(Env());
    q.SQL().Add("select * from NO_SUCH_TABLE");
    try {
        q.Open();
        FAIL();
    } catch (const Failure& f) {
        std::string m = f.message();
        EXPECT_EQ(m.rfind("查询失败[", 0), 0u) << m;
        EXPECT_NE(m.find("]:返回数据不正确["), std::string::npos) << m;
        EXPECT_NE(m.find("NO_SUCH_TABLE"), std::string::npos) << m;
        EXPECT_NE(m.find("]\r\n\r\n<?xml"), std::string::npos) << m;  // followed by the request package
    }
    EXPECT_FALSE(q.Active());
    TKXQuery e(Env());
    e.SQL().Add("update NO_SUCH_TABLE set a = 1");
    try {
        e.ExecSQL();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message().rfind("执行失败[", 0), 0u) << f.message();
    }
}

TEST_F(GatewayWorld, EditPostAndReadBackByRowId) {
    Exec("delete from TBUSINFLAG where L_BUSIN_FLAG >= 9100");
    Exec("insert into TBUSINFLAG(L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE) values (9101, 'a', '1')");
    Exec("insert into TBUSINFLAG(L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE) values (9102, 'b', '1')");

    TKXQuery q(Env());
    q.SetAutoUpdateMode(apAfterPost);
    q.SQL().Add("select * from TBUSINFLAG where L_BUSIN_FLAG >= 9100 order by L_BUSIN_FLAG");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.UpdateTable(), "tbusinflag");
    EXPECT_EQ(q.FindField("kx_sys_rowid"), nullptr);
    q.Edit();
    q.FieldByName("VC_BUSIN_NAME").SetAsString("O'Neil");
    q.Post();
    EXPECT_EQ(q.FieldByName("VC_BUSIN_NAME").AsString(), "O'Neil");
    q.Close();

    TKXQuery r(Env());
    r.SQL().Add("select L_BUSIN_FLAG, VC_BUSIN_NAME from TBUSINFLAG where L_BUSIN_FLAG >= 9100 order by L_BUSIN_FLAG");
    r.Open();
    ASSERT_EQ(r.RecordCount(), 2);
    EXPECT_EQ(r.FieldByName("L_BUSIN_FLAG").AsInteger(), 9101);
    EXPECT_EQ(r.FieldByName("VC_BUSIN_NAME").AsString(), "O'Neil");
    r.Next();
    EXPECT_EQ(r.FieldByName("VC_BUSIN_NAME").AsString(), "b");

    // A result without row ids and without required columns cannot address its rows.
    TKXQuery s(Env());
    s.SetAutoUpdateMode(apAfterPost);
    s.SQL().Add("select * from (select L_BUSIN_FLAG from TBUSINFLAG where L_BUSIN_FLAG >= 9100)");
    s.Open();
    ASSERT_EQ(s.RecordCount(), 2);
    try {
        s.Delete();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "当前表无主键，无法执行删除操作!");
    }
}

// Oracle's "delete <table> where ..." (no "from"), as the dataset writes it, is not yet run by the world's
// database; enable once it is.
TEST_F(GatewayWorld, DeleteByRowId) {
    Exec("delete from TBUSINFLAG where L_BUSIN_FLAG >= 9200");
    Exec("insert into TBUSINFLAG(L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE) values (9201, 'a', '1')");
    Exec("insert into TBUSINFLAG(L_BUSIN_FLAG, VC_BUSIN_NAME, C_BUSIN_TYPE) values (9202, 'b', '1')");
    TKXQuery q(Env());
    q.SetAutoUpdateMode(apAfterPost);
    q.SQL().Add("select * from TBUSINFLAG where L_BUSIN_FLAG >= 9200 order by L_BUSIN_FLAG");
    q.Open();
    q.Next();
    q.Delete();
    EXPECT_EQ(q.RecordCount(), 1);
    TKXQuery r(Env());
    r.SQL().Add("select L_BUSIN_FLAG from TBUSINFLAG where L_BUSIN_FLAG >= 9200");
    r.Open();
    ASSERT_EQ(r.RecordCount(), 1);
    EXPECT_EQ(r.Fields(0).AsInteger(), 9201);
}

TEST_F(GatewayWorld, AnOverlongCallIsReportedIntoTReportTimeout) {
    os::SetEnv("GTQUERY_PUBFUNC_LIBRARY", testing::LibraryPath("q7pubfunc"));
    os::SetEnv("OperatorID", "op'7");
    Exec("delete from TREPORTTIMEOUT");
    world_->SetFault("SlowServices", "svc_select_sql:1300");
    TKXQuery q(Env());
    q.SetTimeOut(1);
    q.SQL().Add("select 'slow' from dual");
    q.Open();
    world_->SetFault("SlowServices", "");
    EXPECT_EQ(q.RecordCount(), 1);

    TKXQuery r(Env());
    r.SQL().Add("select VC_OPERATOR_ID, L_RECORD_COUNT, L_TIMEOUT, L_DURATION, VC_SQL from TREPORTTIMEOUT");
    r.Open();
    ASSERT_EQ(r.RecordCount(), 1);
    EXPECT_EQ(r.FieldByName("VC_OPERATOR_ID").AsString(), "op'7");
    EXPECT_EQ(r.FieldByName("L_RECORD_COUNT").AsInteger(), 1);
    EXPECT_EQ(r.FieldByName("L_TIMEOUT").AsInteger(), 1);
    EXPECT_GT(r.FieldByName("L_DURATION").AsInteger(), 1000);
    EXPECT_EQ(r.FieldByName("VC_SQL").AsString(), "select 'slow' from dual\r\n");
}

TEST_F(GatewayWorld, WrongSignatureSettingsAreRefusedByTheGateway) {
    GatewaySignatureSettings wrong = settings_->Signature();
    wrong.DigitTable = wrong.DigitTable.substr(1) + wrong.DigitTable.substr(0, 1);
    settings_ = std::make_unique<TGatewaySettings>(wrong, settings_->Seed(), settings_->Trace());
    TKXQuery q(Env());
    q.SQL().Add("select sysdate from dual ");
    EXPECT_THROW(q.Open(), Failure);
}

}  // namespace
}  // namespace gtquery

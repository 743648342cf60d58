// The gateway on the PostgreSQL world: the task's Oracle texts run there, Oracle's rules hold (the empty
// text is null, exact and bounded numbers, bounded texts), and what only a server shows — a lock
// wait, the database going away and coming back, two sessions storing the same row at once — is
// answered with the ORA texts the task reads.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures/trade_database.h"
#include "fixtures/wait.h"
#include "gateway/gateway_package.h"
#include "gateway/gateway_settings.h"
#include "packet_reader.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

class PgGatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new JoinedWorld({"--date", "20240105", "--database", "postgresql"}); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static WorldFixture& World() { return world_->world; }
    static std::string Message(const std::string& sqlLine, int kind, const TKxParams& params = {}) {
        auto& w = World();
        auto s = MakeGatewaySignatureSettings(w.WorldSetting("Gateway", kGatewaySeedMultiplierKey),
                                              w.WorldSetting("Gateway", kGatewaySeedIncrementKey),
                                              w.WorldSetting("Gateway", kGatewayDigitTableKey), "world.ini");
        std::string pkg = BuildExecSQLPackage(sqlLine + "\r\n", kind, "", "", 0, params);
        return SignGatewayPackage(pkg, ComputeGatewaySeed(4242, s), s) + pkg;
    }
    static std::string Query(const std::string& sql) {
        return Call("svc_select_sql", Message(sql, kGatewayQuery)).reply;
    }
    static std::string Exec(const std::string& sql, const TKxParams& params = {}) {
        return Call("EXECSQL", Message(sql, kGatewayExecute, params)).reply;
    }
    static std::string Cell(const std::string& sql) {
        auto p = ReadGatewayPacket(Query(sql));
        EXPECT_TRUE(p.error.empty()) << p.error;
        return p.rows.empty() || p.rows[0].empty() ? "<no row>" : p.rows[0][0].value_or("<null>");
    }
    static TradeDatabase Db() { return TradeDatabase(World().TradeDbPath()); }
    // The same call from a thread of its own (its own middleware context).
    static std::future<std::string> ExecElsewhere(const std::string& sql) {
        const std::string message = Message(sql, kGatewayExecute), password = World().AppPassword();
        return std::async(std::launch::async, [message, password] {
            if (Join(password) != 0) return std::string("tpinit failed");
            std::string reply = Call("EXECSQL", message).reply;
            tpterm();
            return reply;
        });
    }
    // True once some session of the cluster waits for a lock.
    static bool SomeoneWaitsForALock() { return Db().Count("SELECT count(*) FROM pg_locks WHERE NOT granted") > 0; }
    static JoinedWorld* world_;
};
JoinedWorld* PgGatewayTest::world_ = nullptr;

const char* const kEntrustInsert =
    "insert into TCOUNTEROPENFUNDENT(ALLOTDATE,BRANCH_NO,ENTRUST_NO,BUSINESS_FLAG,FUND_ACCOUNT,FUND_CODE,CLBZ) "
    "select 20240105,1001,%N,'122','20000001','000001','0' from dual where not exists (select 1 from "
    "TCOUNTEROPENFUNDENT where ALLOTDATE=20240105 and BRANCH_NO=1001 and ENTRUST_NO=%N and BUSINESS_FLAG='122')";

std::string EntrustInsert(const std::string& number) {
    std::string s = kEntrustInsert;
    for (size_t p; (p = s.find("%N")) != std::string::npos;) s.replace(p, 2, number);
    return s;
}

TEST_F(PgGatewayTest, TheTasksOracleTextsRun) {
    EXPECT_EQ(Cell("select sf_init_date from dual"), "20240105");
    const std::string now = Cell("select TO_CHAR(SYSDATE, 'YYYYMMDDHH24MISS') from dual");
    EXPECT_EQ(now.size(), 14u) << now;
    EXPECT_EQ(ReadGatewayPacket(Query("select sysdate from dual")).columns.at(0).type, "dateTime");
    const long first = std::stol(Cell("select SEQ_PENDSETTLE_ID.NEXTVAL from dual"));
    EXPECT_EQ(std::stol(Cell("select seq_pendsettle_id.nextval from dual")), first + 1);
    // The block shape: all or nothing; a failure rolls the block back whole.
    EXPECT_EQ(
        ReadRowCount(Exec("begin insert into TREPORTTIMEOUT(L_ID, VC_SQL) values (SEQ_REPORTTIMEOUT_ID.NEXTVAL, 'a'); "
                          "insert into TREPORTTIMEOUT(L_ID, VC_SQL) values (SEQ_REPORTTIMEOUT_ID.NEXTVAL, 'b'); "
                          "commit; exception when others then rollback; raise; end;")),
        2);
    EXPECT_EQ(Exec("begin insert into TREPORTTIMEOUT(L_ID, VC_SQL) values (90, 'c'); insert into NO_SUCH_TABLE "
                   "values (1); commit; exception when others then rollback; raise; end;")
                  .substr(0, 9),
              "ORA-00942");
    EXPECT_EQ(Cell("select count(*) from TREPORTTIMEOUT"), "2");
    // The guarded shape, and Oracle's delete without FROM.
    EXPECT_EQ(ReadRowCount(Exec("declare cnt number:=0; e_return exception; begin select count(*) into cnt from TFLOW "
                                "where L_FLOW_ID = 35; if cnt=1 then update TFLOW set C_DEAL_FLAG = '0' where "
                                "L_FLOW_ID = 35; commit; else raise e_return; end if; end;")),
              1);
    EXPECT_EQ(Exec("declare cnt number:=0; e_return exception; begin select count(*) into cnt from TFLOW where "
                   "L_FLOW_ID > 0; if cnt=1 then delete TFLOW; commit; else raise e_return; end if; end;")
                  .substr(0, 9),
              "ORA-06510");
    EXPECT_EQ(ReadRowCount(Exec("delete TREPORTTIMEOUT where L_ID = 90")), 0);
    // :name parameters, the empty one bound as null.
    TKxParams params{{"v", ftString, ptInput, Variant(std::string("x"))},
                     {"e", ftString, ptInput, Variant(std::string())}};
    EXPECT_EQ(ReadRowCount(Exec("insert into TREPORTTIMEOUT(L_ID, VC_SQL, VC_IP) values (91, :v, :e)", params)), 1);
    EXPECT_EQ(Cell("select count(*) from TREPORTTIMEOUT where L_ID = 91 and VC_SQL = 'x' and VC_IP is null"), "1");
}

// Oracle's rules where SQLite would have been loose: each statement and what Oracle answers.
TEST_F(PgGatewayTest, OraclesRulesHold) {
    struct Case {
        std::string sql;
        std::string answer;  // the reply's beginning: an ORA code or "ok"
    } cases[] = {
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, BALANCE) values (1, 12345678901234567.12)", "ok"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, BALANCE) values (2, 123456789012345678.12)", "ORA-01438"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, BALANCE) values (3, 'NaN')", "ORA-01722"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, BALANCE) values (4, 'Infinity')", "ORA-01722"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, BALANCE) values (5, '12x')", "ORA-01722"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, FUND_CODE) values (6, '12345678901234567')", "ORA-12899"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, CLBZ) values (7, 'ab')", "ORA-12899"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, ALLOTDATE, BRANCH_NO, BUSINESS_FLAG) values "
         "(12345678901234567890, 1, 1, 1)",
         "ok"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, ALLOTDATE, BRANCH_NO, BUSINESS_FLAG) values "
         "(12345678901234567891, 1, 1, 1)",
         "ok"},
        {"insert into TCOUNTEROPENFUNDENT(ENTRUST_NO, OTHER_STKACCO) values (8, '')", "ok"},
    };
    for (const auto& c : cases) {
        const std::string reply = Exec(c.sql);
        if (c.answer == "ok")
            EXPECT_EQ(ReadRowCount(reply), 1) << c.sql << ": " << reply;
        else
            EXPECT_EQ(reply.substr(0, 9), c.answer) << c.sql << ": " << reply;
    }
    // 20-digit keys stay apart and exact.
    auto keys =
        ReadGatewayPacket(Query("select ENTRUST_NO from TCOUNTEROPENFUNDENT where ENTRUST_NO > 1000 order by 1"));
    ASSERT_EQ(keys.rows.size(), 2u);
    EXPECT_EQ(keys.rows[0][0], "12345678901234567890");
    EXPECT_EQ(keys.rows[1][0], "12345678901234567891");
    EXPECT_EQ(Cell("select BALANCE from TCOUNTEROPENFUNDENT where ENTRUST_NO = 1"), "12345678901234567.12");
    // The empty text is null: stored so, and never equal to anything.
    EXPECT_EQ(Cell("select count(*) from TCOUNTEROPENFUNDENT where ENTRUST_NO = 8 and OTHER_STKACCO is null"), "1");
    EXPECT_EQ(Cell("select count(*) from TCOUNTEROPENFUNDENT where OTHER_STKACCO = ''"), "0");
    EXPECT_EQ(Db().Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE OTHER_STKACCO = ''"), 0);
    Exec("delete from TCOUNTEROPENFUNDENT");
}

TEST_F(PgGatewayTest, ARowLockedByAnotherSessionIsAnsweredORA00054) {
    TradeDatabase holder = Db();
    holder.Exec("BEGIN; UPDATE TFLOW SET C_DEAL_FLAG = '1' WHERE L_FLOW_ID = 5");
    const std::string reply = Exec("update TFLOW set C_DEAL_FLAG = '1' where L_FLOW_ID = 5");
    holder.Exec("ROLLBACK");
    EXPECT_EQ(reply.substr(0, 9), "ORA-00054") << reply;
    EXPECT_EQ(ReadRowCount(Exec("update TFLOW set C_DEAL_FLAG = '1' where L_FLOW_ID = 5")), 1);
}

// Two sessions run the task's conditional insert of one entrust at the same moment: neither sees the
// other's row, and only the unique identity key keeps them apart.
TEST_F(PgGatewayTest, TwoSessionsStoringOneEntrustAtOnceStoreItOnceAndTheSecondIsAnsweredORA00001) {
    TradeDatabase first = Db();
    first.Exec("BEGIN; " + EntrustInsert("777001"));
    auto second = ExecElsewhere(EntrustInsert("777001"));
    ASSERT_TRUE(WaitUntil([] { return SomeoneWaitsForALock(); }, std::chrono::seconds(30)));
    first.Exec("COMMIT");
    const std::string reply = second.get();
    EXPECT_EQ(reply.substr(0, 9), "ORA-00001") << reply;
    EXPECT_EQ(Db().Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE ENTRUST_NO = 777001"), 1);
    // Once stored, the same insert finds it and stores nothing.
    EXPECT_EQ(ReadRowCount(Exec(EntrustInsert("777001"))), 0);
    Exec("delete from TCOUNTEROPENFUNDENT");
}

TEST_F(PgGatewayTest, TheDatabaseGoneIsORA03114AndBackItServesAgain) {
    EXPECT_EQ(Cell("select count(*) from TFLOW"), "2");  // the server's connection is made and kept
    World().KillDatabase();
    EXPECT_EQ(Query("select count(*) from TFLOW").substr(0, 9), "ORA-03114");
    World().RunDatabase("start");
    EXPECT_EQ(Cell("select count(*) from TFLOW"), "2");
}

}  // namespace
}  // namespace gtquery::testing

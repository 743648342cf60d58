// The simulated SQL gateway against hand-built, signed requests.
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "gateway/gateway_package.h"
#include "gateway/gateway_settings.h"
#include "fixtures/wait.h"
#include "packet_reader.h"
#include "platform/child_process.h"
#include "services/wal_checkpointer.h"
#include "world/sqlite_db.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

class GatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new JoinedWorld({"--date", "20240105"}); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static GatewaySignatureSettings Settings(const WorldFixture* world = nullptr) {
        const WorldFixture& w = world ? *world : world_->world;
        return MakeGatewaySignatureSettings(w.WorldSetting("Gateway", kGatewaySeedMultiplierKey),
                                            w.WorldSetting("Gateway", kGatewaySeedIncrementKey),
                                            w.WorldSetting("Gateway", kGatewayDigitTableKey), "world.ini");
    }
    // The message the task sends: [session] + signature + package of the one-line SQL text.
    static std::string Message(const std::string& sqlLine, int kind, const std::string& session = "",
                               const WorldFixture* world = nullptr) {
        std::string pkg = BuildExecSQLPackage(sqlLine + "\r\n", kind, "", "", 0, {});
        auto s = Settings(world);
        uint32_t seed = ComputeGatewaySeed(4242, s);
        return (session.empty() ? "" : GatewaySessionWrapper(session)) + SignGatewayPackage(pkg, seed, s) + pkg;
    }
    static std::string Query(const std::string& sql, const std::string& service = "svc_select_sql") {
        auto r = Call(service, Message(sql, kGatewayQuery));
        EXPECT_EQ(r.rc, 0) << r.err;
        return r.reply;
    }
    static std::string Exec(const std::string& sql) {
        auto r = Call("EXECSQL", Message(sql, kGatewayExecute));
        EXPECT_EQ(r.rc, 0) << r.err;
        return r.reply;
    }
    static JoinedWorld* world_;
};
JoinedWorld* GatewayTest::world_ = nullptr;

TEST_F(GatewayTest, ConnectionProbeIsTheWorkedExample) {
    std::string reply = Query("select sysdate from dual ");
    ASSERT_TRUE(IsGatewayDataReply(reply.data(), reply.size()));
    EXPECT_EQ(DetectDataFormat(reply.data(), reply.size()), 2);
    auto p = ReadGatewayPacket(reply);
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_EQ(p.columns.size(), 1u);
    EXPECT_EQ(p.columns[0].name, "SYSDATE");
    EXPECT_EQ(p.columns[0].type, "dateTime");
    ASSERT_EQ(p.rows.size(), 1u);
    const std::string v = p.rows[0][0].value_or("");
    // Eight date digits, a space and eight characters of time make 17. Index 8 is therefore the
    // space, 9 and 10 are the hour, and 11 is the first colon.
    ASSERT_EQ(v.size(), 17u) << v;  // yyyymmdd hh:mm:ss
    EXPECT_EQ(v[8], ' ');
    EXPECT_EQ(v[11], ':');
}

TEST_F(GatewayTest, BusinessDateAndColumnTypes) {
    auto p = ReadGatewayPacket(Query("select sf_init_date from dual"));
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.columns[0].type, "i4");
    EXPECT_EQ(p.rows[0][0], "20240105");
    p = ReadGatewayPacket(
        Query("select L_SERIAL_NO, EN_SETTLE_BALANCE, C_STATUS, VC_ORIGINAL_NO, "
              "nvl(L_SETTLE_FROZEN_DATE, 0) L_SETTLE_FROZEN_DATE from tpendsettle where L_SERIAL_NO = 11"));
    ASSERT_EQ(p.columns.size(), 5u) << p.error;
    EXPECT_EQ(p.columns[0].type, "i4");
    EXPECT_EQ(p.columns[1].type, "r8");
    EXPECT_EQ(p.columns[2].type, "string");
    // Text columns report their declared width, not the length of the value: VC_ORIGINAL_NO says
    // 32 although SEED11 has six characters.
    EXPECT_EQ(p.columns[2].width, 1);
    EXPECT_EQ(p.columns[3].width, 32);
    // A computed nvl column still has to come out as an integer, with the 0 put in for the null.
    EXPECT_EQ(p.columns[4].type, "i4");
    EXPECT_EQ(p.rows[0][3], "SEED11");
    EXPECT_EQ(p.rows[0][4], "0");
}

TEST_F(GatewayTest, TheTasksAccountListAndSettlementSelection) {
    std::string accounts =
        "SELECT B.L_SERIAL_NO,B.VC_BRANCH_CODE,B.c_outfund_interface,A.VC_CAPITAL_ACCOUNT,A.VC_CAPITAL_PASSWORD "
        "FROM TASSET A,TFUNDINFO C ,TSECURITIESBRANCH B WHERE A.L_SECURITIES_BRANCH = B.L_SERIAL_NO AND A.L_FUND_ID "
        "= C.L_FUND_ID AND C.c_agent_type in ('1', '2')AND B.C_DISTRIBUTION        = '1' AND A.C_ASSET_STATUS       = '1' ";
    auto p = ReadGatewayPacket(Query(accounts));
    ASSERT_TRUE(p.error.empty()) << p.error;
    // A multiset keeps repeats. The join yields account 20000001 twice, and a plain set would hide
    // a lost or an extra row for it.
    std::multiset<std::string> got;
    for (auto& r : p.rows) got.insert(r[3].value_or(""));
    EXPECT_EQ(got, (std::multiset<std::string>{"20000001", "20000001", "20000002", "20000003"}));

    // The text keeps its CR LF breaks, the missing space before "from" and the unnamed nvl
    // columns, since the gateway has to accept the statement in just this form.
    std::string settle =
        "select a.l_serial_no,a.C_STOCKSETTLE_FLAG,a.C_CASHSETTLE_FLAG,nvl(C_SETTLE_PROCESS, '!'),nvl(C_SECRSETTLE_PROCESS, "
        "'!')from tpendsettle a, tbusinflag o where a.l_busin_flag = o.l_busin_flag and (a.c_cashsettle_flag = '1' or "
        "a.c_stocksettle_flag = '1')and a.c_status <> '2' and a.L_SETTLE_DATE = 20240105\r\nand a.l_trade_date =  "
        "20240105\r\nand nvl(a.C_SETTLE_DFAULTD_STATUS, '0') = '0' and a.C_BUSIN_CLASS ='A' ";
    p = ReadGatewayPacket(Query(settle));
    ASSERT_TRUE(p.error.empty()) << p.error;
    std::set<std::string> serials;
    for (auto& r : p.rows) serials.insert(r[0].value_or(""));
    EXPECT_EQ(serials, (std::set<std::string>{"11", "12"}));
}

TEST_F(GatewayTest, TamperedSignatureIsRefused) {
    std::string good = Message("select 1 from dual", kGatewayQuery);
    std::string badDigit = good;
    // "<cs>" is four characters long, so adding 4 lands on the first character of the signature.
    // The next line swaps it for A, or for B if it already is A, so it is sure to differ.
    size_t at = badDigit.find("<cs>") + 4;
    badDigit[at] = badDigit[at] == 'A' ? 'B' : 'A';
    std::string badSql = good;
    // Both texts are eight characters long, so the package keeps its length and only the signed
    // content differs.
    badSql.replace(badSql.find("select 1"), 8, "select 2");
    for (const auto& m : {badDigit, badSql}) {
        auto r = Call("svc_select_sql", m);
        // The refusal is an ordinary reply with return code 0. What marks it is that it is no data
        // packet and that its text names the signature.
        ASSERT_EQ(r.rc, 0);
        EXPECT_FALSE(IsGatewayDataReply(r.reply.data(), r.reply.size())) << r.reply;
        EXPECT_NE(r.reply.find("签名"), std::string::npos);
    }
    // The untouched message must still be accepted; without this check, a gateway refusing
    // everything would pass the loop above.
    EXPECT_TRUE(ReadGatewayPacket(Call("svc_select_sql", good).reply).error.empty());
}

TEST_F(GatewayTest, EscapedSqlArrivesUnescaped) {
    std::string sql = "select 'a<b & c>''d'' \"e\"' V from dual";
    // In transit, markup characters and quotes are entities, so each doubled quote shows up as two
    // &apos; in a row. The gateway has to undo this before it runs the SQL.
    ASSERT_NE(Message(sql, kGatewayQuery).find("a&lt;b &amp; c&gt;&apos;&apos;d&apos;&apos; &quot;e&quot;"),
              std::string::npos);
    auto p = ReadGatewayPacket(Query(sql));
    ASSERT_EQ(p.rows.size(), 1u) << p.error;
    // Two steps are visible here: unescaping restores the doubled quotes, then SQL reads each pair
    // inside the literal as one, giving 'd'.
    EXPECT_EQ(p.rows[0][0], "a<b & c>'d' \"e\"");
}

TEST_F(GatewayTest, StatementAnswersItsRowCount) {
    std::string reply = Exec("update TFLOW set VC_FLOW_NAME = VC_FLOW_NAME");
    EXPECT_NE(reply.find("<PARAMSPKG"), std::string::npos) << reply;
    EXPECT_EQ(ReadRowCount(reply), 2);
    // No match is a success with count 0, not an error reply.
    EXPECT_EQ(ReadRowCount(Exec("delete from TFLOW where L_FLOW_ID = 999")), 0);
}

TEST_F(GatewayTest, DatabaseErrorsComeBackAsErrorReplies) {
    struct Case {
        const char* sql;
        int kind;
        const char* code;
    } cases[] = {
        {"select * from no_such_table", kGatewayQuery, "ORA-00942"},
        {"insert into TCOUNTEROPENFUNDENT (BRANCH_NO, L_DATE) values ('1001', '2024x')", kGatewayExecute, "ORA-01722"},
        {"update TFLOW set no_such_column = 1", kGatewayExecute, "ORA-00904"},
    };
    for (const auto& c : cases) {
        // The service has to fit the kind packed into the message: selects go to svc_select_sql,
        // statements to EXECSQL.
        auto r = Call(c.kind == kGatewayQuery ? "svc_select_sql" : "EXECSQL", Message(c.sql, c.kind));
        ASSERT_EQ(r.rc, 0);
        EXPECT_FALSE(IsGatewayDataReply(r.reply.data(), r.reply.size()));
        EXPECT_EQ(r.reply.find("<PARAMSPKG"), std::string::npos);
        // An error reply begins with its code: "ORA-" and five digits are nine characters.
        EXPECT_EQ(r.reply.substr(0, 9), c.code) << c.sql << ": " << r.reply;
    }
}

TEST_F(GatewayTest, ClientSqlReachesNoOtherFileAndCannotBreakTheDatabase) {
    const std::string outside = world_->world.Path("outside");
    std::filesystem::create_directories(outside);
    struct Case {
        std::string sql;
        int kind;
    } cases[] = {
        {"attach '" + outside + "/' || 'v.db' as v", kGatewayExecute},
        {"attach '" + outside + "/a.db' as a", kGatewayExecute},
        {"vacuum into '" + outside + "/copy.db'", kGatewayExecute},
        {"select fts3_tokenizer('evil', x'4141414141414141') from dual", kGatewayQuery},
        {"create virtual table gw_v using fts4(x)", kGatewayExecute},
        {"pragma writable_schema=1", kGatewayExecute},
    };
    for (const auto& c : cases) {
        auto r = Call(c.kind == kGatewayQuery ? "svc_select_sql" : "EXECSQL", Message(c.sql, c.kind));
        ASSERT_EQ(r.rc, 0);
        if (c.sql.rfind("pragma", 0) == 0) continue;  // answered, and without effect: the next case shows it
        EXPECT_EQ(r.reply.substr(0, 4), "ORA-") << c.sql << ": " << r.reply;
    }
    auto r = Call("EXECSQL", Message("update sqlite_master set sql = sql where name = 'TFLOW'", kGatewayExecute));
    EXPECT_EQ(r.reply.substr(0, 4), "ORA-") << r.reply;
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    auto p = ReadGatewayPacket(Query("select count(*) from sqlite_master where sql like '%VIRTUAL%'"));
    ASSERT_EQ(p.rows.size(), 1u) << p.error;
    EXPECT_EQ(p.rows[0][0], "0");
}

TEST_F(GatewayTest, SessionServicesNeedTheWrapperAndOthersRefuseIt) {
    std::string sql = "select 1 from dual";
    // The three calls cover the rule from both sides: xvc_select_sql accepts a message with a
    // session and refuses one without, while svc_select_sql refuses the session.
    EXPECT_TRUE(ReadGatewayPacket(Call("xvc_select_sql", Message(sql, kGatewayQuery, "S1")).reply).error.empty());
    EXPECT_FALSE(ReadGatewayPacket(Call("xvc_select_sql", Message(sql, kGatewayQuery)).reply).error.empty());
    EXPECT_FALSE(ReadGatewayPacket(Call("svc_select_sql", Message(sql, kGatewayQuery, "S1")).reply).error.empty());
    // These two services take the same query message with no session wrapper.
    for (const char* s : {"EXECSQL2", "svc_super_query"})
        EXPECT_TRUE(ReadGatewayPacket(Call(s, Message(sql, kGatewayQuery)).reply).error.empty()) << s;
}

TEST_F(GatewayTest, TimeoutReportBlockWithSequence) {
    // An unfinished value list: each use below appends the last value and the closing bracket.
    // NEXTVAL numbers the rows.
    std::string row = "(SEQ_REPORTTIMEOUT_ID.NEXTVAL,20240105,101112,'op','pc','mac','ip','','',0,2,2500,";
    // The semicolon in 'x;y' sits inside a literal, so splitting the block at every semicolon
    // would tear this insert apart.
    std::string block = "begin INSERT INTO TREPORTTIMEOUT VALUES" + row + "'select ''x;y'' from t');" +
                        "INSERT INTO TREPORTTIMEOUT VALUES" + row + "'[接前一条]more');" +
                        " commit; exception when others then rollback; raise; end;";
    // A block answers the sum of its statements: one row for each of the two inserts.
    EXPECT_EQ(ReadRowCount(Exec(block)), 2);
    auto p = ReadGatewayPacket(Query("select L_ID, VC_SQL from TREPORTTIMEOUT order by L_ID"));
    ASSERT_EQ(p.rows.size(), 2u) << p.error;
    // The numbers 1 and 2 hold because no other test of the suite inserts into this table or draws
    // from its sequence.
    EXPECT_EQ(p.rows[0][0], "1");
    EXPECT_EQ(p.rows[0][1], "select 'x;y' from t");
    EXPECT_EQ(p.rows[1][0], "2");
    // A failing statement rolls the whole block back.
    std::string bad = "begin INSERT INTO TREPORTTIMEOUT VALUES" + row + "'z'); INSERT INTO NO_TABLE VALUES(1);" +
                      " commit; exception when others then rollback; raise; end;";
    EXPECT_EQ(Exec(bad).substr(0, 9), "ORA-00942");
    // The insert of 'z' is valid by itself, so a count of 3 would mean it had outlived the block's
    // failure.
    EXPECT_EQ(ReadGatewayPacket(Query("select count(*) from TREPORTTIMEOUT")).rows[0][0], "2");
}

TEST_F(GatewayTest, GuardedUpdateRunsOnlyForExactlyOneRow) {
    // Builds a block that uses cond twice, first to count and then to update, so both see the same
    // rows. With any count but 1 it raises e_return and updates nothing.
    auto guarded = [](const std::string& cond) {
        return "declare\r\n  cnt number:=0;\r\n  e_return exception;\r\nbegin\r\n select count(*) into cnt from TFLOW" +
               cond + ";\r\n if cnt=1 then\r\nupdate TFLOW set VC_FLOW_NAME = 'x'" + cond +
               ";\r\n    commit;\r\n else \r\n    raise e_return;\r\n  end if;\r\nend;";
    };
    EXPECT_EQ(ReadRowCount(Exec(guarded(" where L_FLOW_ID = 5"))), 1);
    // Both flows, 5 and 35, have a number above 0, so cnt is 2 and the else branch raises. Nothing
    // handles e_return, which the database reports as ORA-06510.
    std::string reply = Exec(guarded(" where L_FLOW_ID > 0"));
    EXPECT_EQ(reply.substr(0, 9), "ORA-06510") << reply;
    // The row's address is fetched as text and goes back as a quoted literal, so the value from
    // rowidtochar must match rowid when compared.
    auto rowid = ReadGatewayPacket(Query("select rowidtochar(rowid) from TFLOW where L_FLOW_ID = 35")).rows.at(0).at(0);
    EXPECT_EQ(ReadRowCount(Exec(guarded(" where rowid = '" + rowid.value_or("") + "'"))), 1);
}

// The task's inserts are conditional on the row's identity: sent twice (a lost reply and the retry),
// they store one row.
TEST_F(GatewayTest, InsertFromDualWhereNotExistsStoresOnce) {
    const std::string insert =
        "insert into TCOUNTERFUNDSHARE(VC_BRANCH_NO,VC_FUND_ACCOUNT,VC_FUND_CODE,l_date,EN_CURRENT_SHARE) "
        "select '1001','9001','F''1','20240105','5.00' from dual where not exists (select 1 from TCOUNTERFUNDSHARE "
        "where VC_BRANCH_NO='1001' and VC_FUND_ACCOUNT='9001' and VC_FUND_CODE='F''1')";
    // The count tells the sender what happened: 1 when the row was stored, 0 when it was already
    // there, with no error in either case.
    EXPECT_EQ(ReadRowCount(Exec(insert)), 1);
    EXPECT_EQ(ReadRowCount(Exec(insert)), 0);
    EXPECT_EQ(
        ReadGatewayPacket(Query("select count(*) from TCOUNTERFUNDSHARE where VC_FUND_ACCOUNT = '9001'")).rows[0][0],
        "1");
}

// Oracle's rules behind the gateway: 20-digit numbers exact and apart, '' a null, refusals by their ORA code.
TEST_F(GatewayTest, ValuesAreKeptAsOracleKeepsThem) {
    auto deal = [](const std::string& deliver, const std::string& shares, const std::string& fund) {
        return "insert into TCOUNTEROPENFUNDDEAL(BRANCH_NO,DELIVER_NO,ALLOTDATE,ALLOTNO,BUSINESS_FLAG,FUND_CODE,SHARES,"
               "L_SETTLE_DATE,CLBZ) select '1001','" +
               deliver + "','20240105','','122','" + fund + "','" + shares +
               "','','9' from dual where not exists (select 1 from TCOUNTEROPENFUNDDEAL where ALLOTDATE=20240105 and "
               "BRANCH_NO=1001 and BUSINESS_FLAG=122 and FUND_CODE='" +
               fund + "' and DELIVER_NO=" + deliver + ")";
    };
    // Two numbers one double stands for: both stored, each once.
    for (const char* deliver : {"98765432109876500001", "98765432109876500002"}) {
        EXPECT_EQ(ReadRowCount(Exec(deal(deliver, "100.50", "R1"))), 1) << deliver;
        EXPECT_EQ(ReadRowCount(Exec(deal(deliver, "100.50", "R1"))), 0) << deliver;
    }
    auto p =
        ReadGatewayPacket(Query("select DELIVER_NO, BRANCH_NO, SHARES, ALLOTNO, L_SETTLE_DATE from "
                                "TCOUNTEROPENFUNDDEAL where CLBZ = '9' and ALLOTNO is null order by DELIVER_NO"));
    ASSERT_EQ(p.rows.size(), 2u) << p.error;
    EXPECT_EQ(p.columns[0].type, "r8");  // beyond 32 bits
    EXPECT_EQ(p.columns[1].type, "i4");
    EXPECT_EQ(p.columns[2].type, "r8");
    EXPECT_EQ(p.rows[0][0], "98765432109876500001");
    EXPECT_EQ(p.rows[1][0], "98765432109876500002");
    EXPECT_EQ(p.rows[0][1], "1001");
    EXPECT_EQ(p.rows[0][2], "100.5");
    EXPECT_EQ(p.rows[0][3], std::nullopt);  // '' is null
    EXPECT_EQ(p.rows[0][4], std::nullopt);
    EXPECT_EQ(ReadGatewayPacket(Query("select count(*) from TCOUNTEROPENFUNDDEAL where ALLOTNO = '' or "
                                      "L_SETTLE_DATE <> ''"))
                  .rows[0][0],
              "0");
    const struct {
        std::string sql;
        const char* code;
    } refused[] = {
        {deal("98765432109876500003", "123456789012345678", "R2"), "ORA-01438"},  // 18 digits before the point
        {deal("98765432109876500003", "1.995e3", "R2"), "ORA-01722"},
        {deal("98765432109876500003", "Inf", "R2"), "ORA-01722"},
        {deal("198765432109876500003", "1", "R2"), "ORA-01438"},  // 21 digits
        {deal("98765432109876500003", "1", "R2345678901234567"), "ORA-12899"},
    };
    for (const auto& c : refused) EXPECT_EQ(Exec(c.sql).substr(0, 9), c.code) << c.sql;
    EXPECT_EQ(ReadGatewayPacket(Query("select count(*) from TCOUNTEROPENFUNDDEAL where CLBZ = '9'")).rows[0][0], "2");
    Exec("delete from TCOUNTEROPENFUNDDEAL where CLBZ = '9'");
}

// The share replace goes as one block: when the database refuses the insert, the delete is undone.
TEST_F(GatewayTest, ShareReplaceBlockIsAppliedWholeOrNotAtAll) {
    auto replace = [](const std::string& share) {
        return "begin\r\n  delete from TCounterFUNDSHARE where VC_BRANCH_NO='1001' and VC_FUND_ACCOUNT='9002' and "
               "VC_FUND_CODE='F2';\r\n  insert into TCounterFUNDSHARE(VC_BRANCH_NO,VC_FUND_ACCOUNT,VC_FUND_CODE,l_date,"
               "EN_CURRENT_SHARE) values('1001','9002','F2','20240105','" +
               share +
               "');\r\n  commit;\r\nexception\r\n"
               "  when others then\r\n    rollback;\r\n    raise;\r\nend;";
    };
    const std::string current = "select EN_CURRENT_SHARE from TCOUNTERFUNDSHARE where VC_FUND_ACCOUNT = '9002'";
    EXPECT_EQ(ReadRowCount(Exec(replace("7.00"))), 1);  // nothing to delete yet: the insert only
    EXPECT_EQ(ReadRowCount(Exec(replace("8.00"))), 2);
    EXPECT_EQ(Exec(replace("1,234.00")).substr(0, 9), "ORA-01722");
    auto rows = ReadGatewayPacket(Query(current)).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stod(rows[0][0].value_or("")), 8.0);
}

#ifndef _WIN32
// The trading database made read-only while the world serves, then writable again: the share block
// that failed meanwhile works again on the same connection, without a restart of the server.
TEST_F(GatewayTest, ABlockWorksAgainOnceTheDatabaseIsWritableAgain) {
    namespace fs = std::filesystem;
    WorldFixture own({"--date", "20240105"}, false);
    std::vector<std::string> argv{WorldFixture::TradesimPath(), "serve", own.Folder()};
    // Root writes to a read-only file all the same: its server runs without that privilege.
    if (geteuid() == 0) {
        const char* setpriv = "/usr/bin/setpriv";  // util-linux
        if (!fs::exists(setpriv)) GTEST_SKIP() << "running as root without " << setpriv;
        argv.insert(argv.begin(), {setpriv, "--bounding-set", "-dac_override,-dac_read_search"});
    }
    std::string error;
    auto server = os::ChildProcess::Start(argv, own.Path("tradesim.out"), &error);
    ASSERT_TRUE(server) << error;
    std::string addr;
    ASSERT_TRUE(WaitUntil([&] {
        addr = os::ReadFile(own.Path("wsnaddr")).value_or("");
        return addr.find('\n') != std::string::npos;
    })) << os::ReadFile(own.Path("tradesim.out")).value_or("");
    tpterm();
    os::SetEnv("WSNADDR", addr.substr(0, addr.find('\n')));
    os::SetEnv("tuxedo_pass", own.AppPassword());
    ASSERT_EQ(Join(own.AppPassword()), 0);
    auto block = [&](const std::string& share) {
        std::string sql =
            "begin\r\n  delete from TCounterFUNDSHARE where VC_BRANCH_NO='1001' and VC_FUND_ACCOUNT='9003' and "
            "VC_FUND_CODE='F3';\r\n  insert into TCounterFUNDSHARE(VC_BRANCH_NO,VC_FUND_ACCOUNT,VC_FUND_CODE,l_date,"
            "EN_CURRENT_SHARE) values('1001','9003','F3','20240105','" +
            share + "');\r\n  commit;\r\nexception\r\n  when others then\r\n    rollback;\r\n    raise;\r\nend;";
        auto r = Call("EXECSQL", Message(sql, kGatewayExecute, "", &own));
        EXPECT_EQ(r.rc, 0) << r.err;
        return r.reply;
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(own.TradeDbPath(), readOnly);
    EXPECT_EQ(block("1.00").substr(0, 4), "ORA-");
    // Writable again: the database and the log and index files made meanwhile with its mode.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(own.TradeDbPath() + suffix))
            fs::permissions(own.TradeDbPath() + suffix, readOnly | fs::perms::owner_write);
    const std::string again = block("2.00");
    EXPECT_EQ(ReadRowCount(again), 1) << again;
    EXPECT_EQ(ReadRowCount(block("3.00")), 2);

    tpterm();
    server->Terminate();
    EXPECT_EQ(server->Wait(30000).value_or(-1), 0);
    world_->world.ApplyEnvironment();
    ASSERT_EQ(Join(world_->world.AppPassword()), 0);
}
#endif

// A client that keeps writing while others stay connected (the host's own database connection among
// them, reading now and then): the write-ahead log starts again from its beginning, it does not grow
// with what is written.
TEST_F(GatewayTest, TheLogStartsAgainWhileClientsStayConnectedAndWrite) {
    const std::string db = world_->world.TradeDbPath();
    auto host = world::SqliteDb::Open(db);
    ASSERT_EQ(ReadRowCount(Exec("create table wal_probe (v)")), 0);
    const int64_t page = std::stoll(host->QueryValue("pragma page_size").value_or("4096"));
    const int64_t bound = 4 * world::WalCheckpointer::kFrames * (page + 24);
    int64_t largest = 0, written = 0;
    for (int i = 0; written < 3 * bound; ++i) {
        ASSERT_EQ(ReadRowCount(Exec("insert into wal_probe select hex(randomblob(16000)) from dual")), 1);
        written += 32000;
        if (i % 25 == 0) {
            EXPECT_EQ(host->QueryValue("select count(*) from wal_probe").value_or(""), std::to_string(i + 1));
        }
        std::error_code ec;
        largest = std::max<int64_t>(largest, int64_t(std::filesystem::file_size(db + "-wal", ec)));
    }
    EXPECT_LT(largest, bound) << "the log grew to " << largest / 1048576 << " MB for " << written / 1048576
                              << " MB written";
    Exec("drop table wal_probe");
}

TEST_F(GatewayTest, FailingSqlSwitchFailsMatchingStatementsSoManyTimes) {
    // The switch holds a piece of SQL text in lower case, yet it must also catch the upper-case
    // TSYSPARAMETER in the select below.
    world_->world.SetFault("FailingSql", "tsysparameter");
    world_->world.SetFault("FailingSqlTimes", "2");
    // This statement lacks the text, so it succeeds, starting with the data packet's first byte,
    // and uses up none of the two failures. The next two matching calls take them, and the third
    // goes through.
    EXPECT_EQ(Query("select 1 from dual").substr(0, 1), "\x01");
    EXPECT_EQ(Query("select VC_VALUE from TSYSPARAMETER").substr(0, 9), "ORA-00604");
    EXPECT_EQ(Exec("update tsysparameter set VC_NAME = VC_NAME").substr(0, 9), "ORA-00604");
    EXPECT_EQ(ReadRowCount(Exec("update tsysparameter set VC_NAME = VC_NAME")), 2);
    // Cleared because the world is shared with the other tests.
    world_->world.SetFault("FailingSql", "");
}

TEST_F(GatewayTest, LongExpressionNamesAreCut) {
    // One character plus 120 times four gives a 481-character expression. As the column's name it
    // is cut to 200, while the value must still be the full sum, 1 + 120 = 121.
    std::string expr = "1";
    for (int i = 0; i < 120; ++i) expr += " + 1";
    auto p = ReadGatewayPacket(Query("select " + expr + " from dual"));
    ASSERT_EQ(p.columns.size(), 1u) << p.error;
    EXPECT_EQ(p.columns[0].name.size(), 200u);
    EXPECT_EQ(p.rows.at(0).at(0), "121");
}

TEST_F(GatewayTest, LargeResultGrowsTheReceiveBuffer) {
    // Counts x up to 5000 with ten characters beside each number, so the reply is well over 50,000
    // bytes. Checking the last row as well as the row count shows that the end of the reply
    // arrived.
    auto p = ReadGatewayPacket(Query(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000) select x, 'abcdefghij' t from c"));
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_EQ(p.rows.size(), 5000u);
    EXPECT_EQ(p.rows[4999][0], "5000");
}

}  // namespace
}  // namespace gtquery::testing

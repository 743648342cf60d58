/*
 * Pins how Oracle SQL text is prepared for a SQLite-backed world: sequences, the date and short
 * deletes are rewritten, scripts are cut at their semicolons, and PL/SQL blocks are reduced to
 * plain statements. The tests compare exact strings, so spacing and letter case count, and no
 * database is opened.
 */
#include "world/oracle_sql.h"

#include <gtest/gtest.h>

#include "world/sqlite_db.h"

namespace gtquery::world {
namespace {

// Sequence names reach kx_nextval in upper case: seq_a.nextval becomes kx_nextval('SEQ_A'). A
// sysdate read from dual stays as it is, and a delete gains FROM only where it has none.
TEST(RewriteOracleSql, RewritesSequencesAndSysdateOutsideLiteralsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"insert into t values(SEQ_REPORTTIMEOUT_ID.NEXTVAL,1)",
         "insert into t values(kx_nextval('SEQ_REPORTTIMEOUT_ID'),1)"},
        {"select seq_a.nextval from t", "select kx_nextval('SEQ_A') from t"},
        {"insert into t values('SEQ_A.NEXTVAL')", "insert into t values('SEQ_A.NEXTVAL')"},
        {"select sysdate from dual ", "select sysdate from dual "},
        {"update t set d = sysdate where x = 'sysdate'", "update t set d = kx_sysdate() where x = 'sysdate'"},
        {"select a -- SEQ_B.NEXTVAL\n from t", "select a -- SEQ_B.NEXTVAL\n from t"},
        {"select \"sysdate\" from t", "select \"sysdate\" from t"},
        {"delete TBUSINFLAG where ROWID = 'x'", "delete from TBUSINFLAG where ROWID = 'x'"},
        {"  DELETE from t where a = 1", "  DELETE from t where a = 1"},
        {"delete t where d < sysdate", "delete from t where d < kx_sysdate()"},
    };
    for (const auto& c : cases) EXPECT_EQ(RewriteOracleSql(c.in), c.out) << c.in;
}

// The empty statement between the two semicolons is dropped, while a comment stays with the
// statement after it, so three parts remain.
TEST(SplitStatements, IgnoresSemicolonsInLiteralsAndComments) {
    auto parts = SplitStatements("insert into t values('a;b'); /* ; */ update t set x=1 ;; -- ;\n delete from t");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "insert into t values('a;b')");
    EXPECT_EQ(parts[1], "/* ; */ update t set x=1");
    EXPECT_EQ(parts[2], "-- ;\n delete from t");
}

// The two inserts and the commit make three statements; the exception section adds none.
TEST(ParseOracleScript, StatementListWithCommitAndHandler) {
    auto s = ParseOracleScript(
        "begin INSERT INTO TREPORTTIMEOUT VALUES(1,'a;b');INSERT INTO TREPORTTIMEOUT VALUES(2,'c'); commit; "
        "exception when others then rollback; raise; end;");
    EXPECT_EQ(s.kind, OracleScript::Kind::Block);
    ASSERT_EQ(s.statements.size(), 3u);
    EXPECT_EQ(s.statements[0], "INSERT INTO TREPORTTIMEOUT VALUES(1,'a;b')");
    EXPECT_EQ(s.statements[2], "COMMIT");
}

// The guard loses its "into cnt" and so can run as a plain query. The update is kept apart from
// it, and the semicolon inside 'x;y' does not cut it short.
TEST(ParseOracleScript, GuardedCountThenUpdate) {
    auto s = ParseOracleScript(
        "declare\r\n  cnt number:=0;\r\n  e_return exception;\r\nbegin\r\n select count(*) into cnt from tasset where "
        "rowid = '5';\r\n if cnt=1 then\r\nupdate tasset set VC_ASSET_NAME = 'x;y' where rowid = '5';\r\n    commit;\r\n"
        " else \r\n    raise e_return;\r\n  end if;\r\nend;");
    EXPECT_EQ(s.kind, OracleScript::Kind::Guarded);
    EXPECT_EQ(s.guardCount, "select count(*) from tasset where rowid = '5'");
    EXPECT_EQ(s.guardedStatement, "update tasset set VC_ASSET_NAME = 'x;y' where rowid = '5'");
}

TEST(ParseOracleScript, OtherDeclareBlocksAreRefused) {
    EXPECT_THROW(ParseOracleScript("declare x number; begin null; end;"), DbError);
}

}  // namespace
}  // namespace gtquery::world

#include "common/failure.h"
#include "dataset_fixture.h"
#include "gateway/gateway_server_package.h"
#include "gateway/kx_query.h"
#include "gateway/select_rewrite.h"

namespace gtquery {
namespace {

using testing::DataSetTest;

TEST(SelectRewrite, Cases) {
    // Spacing counts: "t1 , t2" is rewritten for t1, but "t1 ,t2" is left alone. A from inside a
    // literal or a comment does not end the select list.
    struct Case {
        const char* in;
        const char* out;  // nullptr: unchanged
        const char* table;
    } cases[] = {
        {"select * from tasset a where a.x = 1",
         "select \na.\n--kx_Inter_Sql\n* ,rowidtochar(a.rowid) kx_sys_rowid from tasset a where a.x = 1", "tasset"},
        {"select a, b from t where x = 1", "select a, b ,rowidtochar(t.rowid) kx_sys_rowid from t where x = 1", "t"},
        {"select a from t", "select a ,rowidtochar(t.rowid) kx_sys_rowid from t", "t"},
        {"select a from t1 , t2", "select a ,rowidtochar(t1.rowid) kx_sys_rowid from t1 , t2", "t1"},
        {"select a from t1 ,t2", nullptr, ""},
        {"SELECT A FROM T;", "SELECT A ,rowidtochar(t.rowid) kx_sys_rowid FROM T;", "t"},
        {"select 'from' x from t", "select 'from' x ,rowidtochar(t.rowid) kx_sys_rowid from t", "t"},
        {"select a -- from x\nfrom t", "select a -- from x\n,rowidtochar(t.rowid) kx_sys_rowid from t", "t"},
        {"select 'it''s' a from t where b = 'x from y'",
         "select 'it''s' a ,rowidtochar(t.rowid) kx_sys_rowid from t where b = 'x from y'", "t"},
        {"select 'abc from t", nullptr, ""},  // unterminated literal
        {"select a from (select b from t)", nullptr, ""},
        {"select sysdate from dual", "select sysdate ,rowidtochar(dual.rowid) kx_sys_rowid from dual", "dual"},
        {"select a from t where x = 2 * 3", "select a ,rowidtochar(t.rowid) kx_sys_rowid from t where x = 2 * 3",
         "t"},                                       // a '*' after from
        {"delete from t where a = 1", nullptr, ""},  // only selects carry row ids
        {"select a", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Starts with a wrong name, so a rewrite that gives up without clearing it is noticed: the
        // unchanged cases expect an empty table.
        std::string table = "stale";
        std::string out = RewriteSelectForUpdate(c.in, table);
        EXPECT_EQ(out, c.out ? c.out : c.in) << c.in;
        EXPECT_EQ(table, c.table) << c.in;
    }
    // Masking keeps the length, 13 characters in and 13 out, so positions in the masked text also
    // fit the input. Literal contents become '#'; blanks, the comment and the line break become
    // \r.
    std::string masked;
    EXPECT_TRUE(MaskSqlText("a 'b c' --d\ne", masked));
    EXPECT_EQ(masked, "a\r'###'\r\r\r\r\re");
}

class EditTest : public DataSetTest {
protected:
    // Opens "select * from t" in automatic-update mode over the given packet.
    void OpenT(TKXQuery& q, const std::string& packet, TKxAutoUpdateMode mode = apAfterPost) {
        // Has to precede Open, because the mode decides whether the select is rewritten before it
        // is sent.
        q.SetAutoUpdateMode(mode);
        q.SQL().Add("select * from t");
        Reply(packet);
        q.Open();
    }
    // Parsing the request undoes the XML escaping, so tests compare plain SQL. Network probes do
    // not disturb it, since the fake records no request for them.
    static std::string LastSql() { return ParseGatewayRequest(fake_atmi_last_request()).SqlText; }
    // Two rows whose last column is the row id. The second id contains a quote, to test quoting in
    // the where clause.
    static std::string WithRowId() {
        return BuildDelimitedDataPacket(
            {{"name", "string", 20, true}, {"n", "i4", 0, false}, {"KX_SYS_ROWID", "string", 18, false}},
            {{std::string("Smith"), std::string("1"), std::string("AAAB")},
             {std::string("Jones"), std::string("2"), std::string("AA'C")}});
    }
};

TEST_F(EditTest, OpenRewritesTheSelectAndHidesTheRowId) {
    TKXQuery q(Env());
    OpenT(q, WithRowId());
    EXPECT_EQ(LastSql(), "select \nt.\n--kx_Inter_Sql\n* ,rowidtochar(t.rowid) kx_sys_rowid from t\r\n");
    EXPECT_EQ(q.UpdateTable(), "t");
    EXPECT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.FindField("kx_sys_rowid"), nullptr);
}

TEST_F(EditTest, UpdateByRowIdQuotesValuesAndTheRowId) {
    TKXQuery q(Env());
    OpenT(q, WithRowId());
    q.Edit();
    q.FieldByName("name").SetAsString("O'Neil");
    Reply(BuildParamsPackage(1));
    q.Post();
    EXPECT_EQ(LastSql(), "update t set name = 'O''Neil' where rowid = 'AAAB'");
    EXPECT_EQ(q.FieldByName("name").AsString(), "O'Neil");
    EXPECT_EQ(q.FieldByName("n").AsInteger(), 1);
    EXPECT_EQ(q.State(), TKxDataSetState::Browse);

    q.Next();
    q.Edit();
    q.FieldByName("n").SetAsInteger(5);
    q.FieldByName("name").Clear();
    EXPECT_THROW(q.Post(), Failure);  // a required field emptied
    q.FieldByName("name").SetAsString("J");
    Reply(BuildParamsPackage(0));  // with a row id any result is accepted
    q.Post();
    EXPECT_EQ(LastSql(), "update t set name = 'J',n = '5' where rowid = 'AA''C'");
}

TEST_F(EditTest, InsertAppendAndDelete) {
    TKXQuery q(Env());
    OpenT(q, WithRowId());
    q.Append();
    try {
        q.Post();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "字段name不能为空！");
    }
    q.FieldByName("name").SetAsString("New");
    q.FieldByName("n").SetAsInteger(3);
    Reply(BuildParamsPackage(1));
    q.Post();
    EXPECT_EQ(LastSql(), "insert into t(name,n) values ('New','3')");
    EXPECT_EQ(q.RecordCount(), 3);
    EXPECT_EQ(q.RecNo(), 3);
    EXPECT_EQ(q.FieldByName("name").AsString(), "New");

    q.First();
    Reply(BuildParamsPackage(1));
    q.Delete();
    EXPECT_EQ(LastSql(), "delete t where rowid = 'AAAB'");
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("name").AsString(), "Jones");
}

TEST_F(EditTest, WithoutRowIdTheRequiredColumnsGuardTheStatement) {
    std::string packet =
        BuildDelimitedDataPacket({{"code", "string", 8, true}, {"d", "dateTime", 0, true}, {"v", "string", 8, false}},
                                 {{std::string("c'1"), std::string("20240105 10:11:12"), std::string("x")}});
    TKXQuery q(Env());
    OpenT(q, packet);
    q.Edit();
    q.FieldByName("v").SetAsString("y");
    Reply(BuildParamsPackage(1));
    q.Post();
    std::string cond = " where code = 'c''1' and d = TO_DATE('20240105 10:11:12','yyyymmdd hh24:mi:ss')";
    EXPECT_EQ(LastSql(),
              "declare\r\n  cnt number:=0;\r\n  e_return exception;\r\nbegin\r\n select count(*) into cnt from t" +
                  cond + ";\r\n if cnt=1 then\r\nupdate t set v = 'y'" + cond +
                  ";\r\n    commit;\r\n else \r\n    raise e_return;\r\n  end if;\r\nend;");
    q.Edit();
    q.FieldByName("v").SetAsString("z");
    Reply(BuildParamsPackage(0));
    try {
        q.Post();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "更新到数据库失败！");
    }
    EXPECT_EQ(q.State(), TKxDataSetState::Edit);  // pass A failed: the store is unchanged
    EXPECT_EQ(q.FieldByName("v").AsString(), "z");
    q.Cancel();
    EXPECT_EQ(q.FieldByName("v").AsString(), "y");
}

TEST_F(EditTest, NoRowIdNoRequiredFieldsRefusesUpdateAndDelete) {
    std::string packet = BuildDelimitedDataPacket({{"v", "string", 8, false}}, {{std::string("x")}});
    TKXQuery q(Env());
    OpenT(q, packet);
    q.Edit();
    q.FieldByName("v").SetAsString("y");
    try {
        q.Post();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "此表t无主键！");
    }
    q.Cancel();
    try {
        q.Delete();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "当前表t无主键，无法执行删除操作!");
    }
    EXPECT_EQ(q.RecordCount(), 1);
}

TEST_F(EditTest, UserProgramModeEditsOnlyTheStore) {
    TKXQuery q(Env());
    OpenT(q, WithRowId(), apUserProgram);
    EXPECT_EQ(LastSql(), "select * from t\r\n");
    EXPECT_EQ(q.FieldCount(), 3);  // no rewrite: the row id column is an ordinary field
    fake_atmi_reset();
    q.Edit();
    q.FieldByName("name").SetAsString("Local");
    q.Post();
    q.Delete();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("name").AsString(), "Jones");
}

}  // namespace
}  // namespace gtquery

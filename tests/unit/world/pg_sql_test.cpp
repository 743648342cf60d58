// The Oracle texts made PostgreSQL's, the services' parameters, the schema's translation and the
// Oracle texts of PostgreSQL's failures.
#include <gtest/gtest.h>

#include "world/pg_cluster.h"
#include "world/pg_db.h"
#include "world/pg_sql.h"

namespace gtquery::world {
namespace {

TEST(PostgresRewrite, TheTasksOracleConstructsBecomePostgresOnes) {
    struct Case {
        const char* oracle;
        const char* postgres;
    } cases[] = {
        {"select SEQ_PENDSETTLE_ID.NEXTVAL from dual", "select nextval('seq_pendsettle_id') from dual"},
        {"select TO_CHAR(SYSDATE, 'YYYYMMDDHH24MISS') from dual",
         "select TO_CHAR(localtimestamp(0), 'YYYYMMDDHH24MISS') from dual"},
        {"select sf_init_date from dual", "select sf_init_date() from dual"},
        {"select sf_init_date() from dual", "select sf_init_date() from dual"},
        {"delete TFLOW where L_FLOW_ID = 1", "delete from TFLOW where L_FLOW_ID = 1"},
        {"delete from TFLOW", "delete from TFLOW"},
        {"select 1 from T where A = '' and B = 'x''y' and C = ''''",
         "select 1 from T where A = NULL and B = 'x''y' and C = ''''"},
        // literals, quoted names, comments and qualified names stay as they are
        {"select 'sysdate A.NEXTVAL' from \"SYSDATE\" -- sysdate\n",
         "select 'sysdate A.NEXTVAL' from \"SYSDATE\" -- sysdate\n"},
        {"select t.sysdate, x::text from t /* :p */", "select t.sysdate, x::text from t /* :p */"},
        {"update T set A = :a, B = :b where C = :a", "update T set A = $1, B = $2 where C = $1"},
    };
    for (const auto& c : cases) EXPECT_EQ(RewriteOracleSqlForPostgres(c.oracle).text, c.postgres) << c.oracle;
    EXPECT_EQ(RewriteOracleSqlForPostgres("update T set A = :a, B = :b where C = :a").parameters,
              (std::vector<std::string>{"a", "b"}));
}

TEST(PostgresRewrite, ServiceParametersOutsideLiterals) {
    EXPECT_EQ(DollarParameters("select ?1, '?2', \"?3\" where a = ?12"), "select $1, '?2', \"?3\" where a = $12");
}

TEST(PostgresErrors, EachFailureIsTheOracleErrorTheTaskReads) {
    struct Case {
        const char* state;
        const char* message;
        const char* ora;
    } cases[] = {
        {"23505", "duplicate key value violates unique constraint", "ORA-00001"},
        {"55P03", "canceling statement due to lock timeout", "ORA-00054"},
        {"", "server closed the connection unexpectedly", "ORA-03114"},
        {"57P01", "terminating connection due to administrator command", "ORA-03114"},
        {"08006", "connection failure", "ORA-03114"},
        {"22003", "numeric field overflow", "ORA-01438"},
        {"22003", "numeric field overflow: A field with precision 19, scale 2 cannot hold an infinite value.",
         "ORA-01722"},
        {"22P02", "invalid input syntax for type numeric: \"12x\"", "ORA-01722"},
        {"23514", "new row violates check constraint \"tcounteropenfundent_balance_number\"", "ORA-01722"},
        {"22001", "value too long for type character varying(16)", "ORA-12899"},
        {"23502", "null value in column violates not-null constraint", "ORA-01400"},
        {"42P01", "relation \"no_such\" does not exist", "ORA-00942"},
        {"42P01", "relation \"seq_x\" does not exist", "ORA-02289"},
        {"42703", "column \"x\" does not exist", "ORA-00904"},
        {"42601", "syntax error at or near \"x\"", "ORA-00933"},
        {"P0001", "ORA-00054: resource busy", "ORA-00054"},
        {"XX000", "something else", "ORA-20000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PgDb::OracleText(c.state, c.message).substr(0, 9), c.ora) << c.state << " " << c.message;
}

TEST(PostgresSchema, TheOracleSchemaInPostgresTypesWithOraclesRules) {
    const std::string s = PostgresTradeSchemaSql();
    for (const char* want :
         {"ENTRUST_NO numeric(20)", "BALANCE numeric(19,2)", "FUND_CODE varchar(16)", "BUSINESS_FLAG numeric(10)",
          "CLBZ CHAR(1)", "TCOUNTEROPENFUNDENT_BALANCE_number CHECK (BALANCE <> 'NaN')",
          "TCOUNTEROPENFUNDENT_EMPTY_IS_NULL BEFORE INSERT OR UPDATE",
          "CREATE SEQUENCE SEQ_PENDSETTLE_ID START WITH 1001", "CREATE FUNCTION sf_init_date()",
          "CREATE UNIQUE INDEX TCOUNTEROPENFUNDENT_UK", "CREATE UNIQUE INDEX TCOUNTEROPENFUNDDEAL_UK"})
        EXPECT_NE(s.find(want), std::string::npos) << want;
    // SQLite's own pieces do not come along.
    for (const char* gone : {"NUMBER", "VARCHAR2", "RAISE(ABORT", "typeof(", "CREATE VIEW DUAL"})
        EXPECT_EQ(s.find(gone), std::string::npos) << gone;
}

}  // namespace
}  // namespace gtquery::world

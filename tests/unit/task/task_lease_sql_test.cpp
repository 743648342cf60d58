// The lease's statements on a database with a clock of its own (the world's SQLite with the Oracle
// pieces, SYSDATE set by the test): the database's time decides, whatever the hosts' clocks say.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/failure.h"
#include "platform/os/os.h"
#include "task/task_lease.h"
#include "world/oracle_sql.h"
#include "world/sqlite_db.h"

namespace gtquery {
namespace {

// The database's clock, 'YYYY-MM-DD HH:MM:SS' as the world's sysdate answers.
std::string g_dbNow = "2024-01-08 09:30:00";

void TestSysdate(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_text(ctx, g_dbNow.c_str(), -1, SQLITE_TRANSIENT);
}

class LeaseSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("gtq_lease_sql_" + std::to_string(os::CurrentProcessId()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                    .string();
        std::filesystem::remove(path_);
        db_ = world::SqliteDb::Open(path_, true);
        sqlite3_create_function(db_->handle(), "kx_sysdate", 0, SQLITE_UTF8, nullptr, TestSysdate, nullptr, nullptr);
        db_->Exec(
            "CREATE TABLE TSYSCONFIGURE (L_OPERATOR_NO NUMBER(10), C_TYPE CHAR(1), VC_TAB_CAPTION VARCHAR2(64), "
            "VC_CLASS_NAME VARCHAR2(64), VC_GROUP_CAPTION VARCHAR2(64), VC_VALUE_NAME VARCHAR2(64), "
            "VC_VALUE VARCHAR2(255));"
            "CREATE VIEW DUAL AS SELECT 'X' AS DUMMY, kx_sysdate() AS SYSDATE;");
        g_dbNow = "2024-01-08 09:30:00";
    }
    void TearDown() override {
        db_.reset();
        std::error_code ec;
        for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + tail, ec);
    }
    // Statements as the gateway runs them: rewritten for SQLite, one connection, autocommit.
    LeaseDatabase Db() {
        LeaseDatabase d;
        d.QueryValue = [this](const std::string& sql) -> std::optional<std::string> {
            auto st = db_->Prepare(world::RewriteOracleSql(sql));
            if (!st.Step() || st.ColumnType(0) == world::SqliteStatement::Type::Null) return std::nullopt;
            return st.Text(0);
        };
        d.Execute = [this](const std::string& sql) {
            auto st = db_->Prepare(world::RewriteOracleSql(sql));
            while (st.Step()) {
            }
            return static_cast<int32_t>(db_->Changes());
        };
        return d;
    }
    std::unique_ptr<TTaskLease> Lease(const std::string& owner, uint32_t& tick, const std::string& dead = {}) {
        return std::make_unique<TTaskLease>(
            5, 60, owner, Db(), [&tick] { return tick; }, nullptr, dead);
    }
    std::string Row() { return db_->QueryValue("SELECT group_concat(VC_VALUE, '|') FROM TSYSCONFIGURE").value_or(""); }

    std::string path_;
    std::unique_ptr<world::SqliteDb> db_;
};

TEST_F(LeaseSqlTest, OneOwnerAtATimeAndTheDatabaseClockDecidesTheExpiry) {
    // The hosts' own clocks are far apart and never move: only the database's time matters.
    uint32_t tickA = 5000, tickB = 4000000000u;
    auto a = Lease("host=a pid=1 id=1", tickA);
    auto b = Lease("host=b pid=2 id=2", tickB);
    ASSERT_TRUE(a->Renew());  // no row yet: made free, then claimed
    EXPECT_EQ(Row(), "20240108093100 host=a pid=1 id=1");
    EXPECT_FALSE(b->Renew());
    EXPECT_EQ(b->Holder(), "host=a pid=1 id=1");

    g_dbNow = "2024-01-08 09:31:00";  // the expiry itself: still held
    EXPECT_FALSE(b->Renew());
    g_dbNow = "2024-01-08 09:31:01";  // past it
    ASSERT_TRUE(b->Renew());
    EXPECT_EQ(Row(), "20240108093201 host=b pid=2 id=2");
    // The old owner, whatever its own clock says, is refused and learns who holds it.
    EXPECT_FALSE(a->Renew());
    EXPECT_EQ(a->Holder(), "host=b pid=2 id=2");
    // The owner renews its own live row.
    g_dbNow = "2024-01-08 09:31:30";
    ASSERT_TRUE(b->Renew());
    EXPECT_EQ(Row(), "20240108093230 host=b pid=2 id=2");
}

TEST_F(LeaseSqlTest, AReleasedLeaseIsFreeAtOnce) {
    uint32_t tick = 1;
    auto a = Lease("host=a pid=1 id=1", tick);
    auto b = Lease("host=b pid=2 id=2", tick);
    ASSERT_TRUE(a->Renew());
    b->Release();  // never held: changes nothing
    EXPECT_EQ(Row(), "20240108093100 host=a pid=1 id=1");
    a->Release();
    EXPECT_EQ(Row(), "00000000000000 host=a pid=1 id=1");
    EXPECT_TRUE(b->Renew());
}

TEST_F(LeaseSqlTest, TheDeadHolderOfTheLockFileIsTakenOverAtOnceAndNoOneElse) {
    uint32_t tick = 1;
    auto dead = Lease("host=h pid=9 id=old", tick);
    ASSERT_TRUE(dead->Renew());
    auto stranger = Lease("host=h pid=10 id=x", tick, "host=h pid=8 id=");
    EXPECT_FALSE(stranger->Renew());
    auto successor = Lease("host=h pid=11 id=new", tick, "host=h pid=9 id=");
    EXPECT_TRUE(successor->Renew());
    EXPECT_EQ(Row(), "20240108093100 host=h pid=11 id=new");
}

TEST_F(LeaseSqlTest, TwoRowsFromRacingInsertsNeverMakeTwoOwners) {
    db_->Exec(
        "INSERT INTO TSYSCONFIGURE VALUES(-99, '4', '5', 'NewTran_INI', 'TaskLease', 'Holder', '00000000000000 -');"
        "INSERT INTO TSYSCONFIGURE VALUES(-99, '4', '5', 'NewTran_INI', 'TaskLease', 'Holder', "
        "'20240108093500 host=b pid=2 id=2');");
    uint32_t tick = 1;
    auto a = Lease("host=a pid=1 id=1", tick);
    EXPECT_FALSE(a->Renew());  // b holds one row live: the free one is not enough
    g_dbNow = "2024-01-08 09:35:01";
    ASSERT_TRUE(a->Renew());  // both expired: a takes both
    EXPECT_EQ(Row(), "20240108093601 host=a pid=1 id=1|20240108093601 host=a pid=1 id=1");
}

TEST_F(LeaseSqlTest, OwnerTextsWithQuotesStayLiterals) {
    uint32_t tick = 1;
    auto a = Lease("host=o'x pid=1 id=1' or '1'='1", tick);
    ASSERT_TRUE(a->Renew());
    auto b = Lease("host=b pid=2 id=2", tick);
    EXPECT_FALSE(b->Renew());
    EXPECT_EQ(Row(), "20240108093100 host=o'x pid=1 id=1' or '1'='1");
}

}  // namespace
}  // namespace gtquery

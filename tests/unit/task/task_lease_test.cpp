#include "task/task_lease.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "task/task_lease_observer.h"

namespace gtquery {
namespace {

TEST(LeaseStamps, AddSecondsAcrossMinutesDaysMonthsAndYears) {
    struct Case {
        const char* stamp;
        int64_t seconds;
        std::optional<std::string> result;
    };
    // Carries run through every field: 2024-12-31 23:59:00 plus 120 s passes midnight after 60 s
    // and ends at 2025-01-01 00:01:00. The last four stamps (13 digits, a letter, month 13, hour
    // 24 with minute 60) give no result instead of being normalised.
    const Case cases[] = {
        {"20240108093000", 60, "20240108093100"}, {"20240108235959", 1, "20240109000000"},
        {"20240228235930", 60, "20240229000030"},  // a leap year
        {"20230228235930", 60, "20230301000030"}, {"20241231235900", 120, "20250101000100"},
        {"20240101000000", -1, "20231231235959"}, {"20240108093000", 86400, "20240109093000"},
        {"2024010809300", 60, std::nullopt},      {"2024010809300x", 60, std::nullopt},
        {"20241301000000", 60, std::nullopt},     {"20240108246000", 60, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AddSecondsToStamp(c.stamp, c.seconds), c.result) << c.stamp;
}

TEST(LeaseSettings, LengthFromTheSetting) {
    EXPECT_EQ(LeaseSecondsFromSetting(std::nullopt), 60);
    // A negative setting counts as absent and gives the default of 60, while 0 is a value of its
    // own and is kept.
    EXPECT_EQ(LeaseSecondsFromSetting(-5), 60);
    EXPECT_EQ(LeaseSecondsFromSetting(0), 0);
    EXPECT_EQ(LeaseSecondsFromSetting(15), 15);
    // The low 32 bits of 2^40 are all zero, so the cap has to be applied before any narrowing, or
    // this huge setting would turn into 0.
    EXPECT_EQ(LeaseSecondsFromSetting(int64_t(1) << 40), kMaxLeaseSeconds);
}

TEST(LeaseOwner, HostNamesAreKeptPlainAndShort) {
    EXPECT_EQ(LeaseOwnerText("app-01.example", 4321, 0xABCDEFull), "host=app-01.example pid=4321 id=0000000000abcdef");
    // The quote, the space and both high bytes become one underscore apiece. A space left in the
    // host name would blur the fields of the owner text, which are parted by spaces.
    EXPECT_EQ(LeaseOwnerText("a'b c\xB0\xA1", 1, 2), "host=a_b_c__ pid=1 id=0000000000000002");
    EXPECT_EQ(LeaseOwnerText("", 1, 2), "host=- pid=1 id=0000000000000002");
    // The host is cut to 64 characters and the id takes 16 hex digits; the one digit of the pid is
    // already in the literal.
    EXPECT_EQ(LeaseOwnerText(std::string(100, 'h'), 1, 2).size(), std::string("host= pid=1 id=").size() + 64 + 16);
    // The prefix stops right after "id=", so it matches whatever id that process had drawn.
    EXPECT_EQ(LeaseOwnerPrefix("h", 7), "host=h pid=7 id=");
}

TEST(LeaseStatements, CompareWithTheDatabaseClockAndQuoteTheOwner) {
    const LeaseStatements sql(3, "host=o'x pid=1 id=2", "host=o'x pid=9 id=");
    EXPECT_EQ(sql.Now(), "select TO_CHAR(SYSDATE, 'YYYYMMDDHH24MISS') from dual");
    const std::string claim = sql.Claim("20240108093100");
    // A find for the text that ends at position 0 is a starts-with test.
    EXPECT_EQ(claim.rfind("update TSYSCONFIGURE set VC_VALUE = '20240108093100 ' || 'host=o''x pid=1 id=2' where ", 0),
              0u)
        << claim;
    EXPECT_NE(claim.find("VC_TAB_CAPTION = '3' AND VC_GROUP_CAPTION = 'TaskLease' AND VC_VALUE_NAME = 'Holder'"),
              std::string::npos);
    // Stamps have a fixed width with the largest unit first, so comparing them as text orders them
    // by time. The comparison is strict: a lease whose expiry equals the database's time is still
    // held.
    EXPECT_NE(claim.find("SUBSTR(VC_VALUE, 1, 14) < TO_CHAR(SYSDATE, 'YYYYMMDDHH24MISS')"), std::string::npos);
    // The stamp fills characters 1 to 14 and a space follows, so the owner starts at 16. The
    // length 18 counts the quote in "host=o'x pid=9 id=" once, although the literal has to double
    // it.
    EXPECT_NE(claim.find("SUBSTR(VC_VALUE, 16, 18) = 'host=o''x pid=9 id='"), std::string::npos) << claim;
    EXPECT_EQ(claim.find("o'x"), std::string::npos);
    EXPECT_EQ(sql.InsertFree().rfind("insert into TSYSCONFIGURE(", 0), 0u);
    EXPECT_NE(sql.InsertFree().find(
                  "'3', 'NewTran_INI', 'TaskLease', 'Holder', '00000000000000 -' from dual where not exists"),
              std::string::npos)
        << sql.InsertFree();
    // A stamp of zeros sorts before any real time, so the next claim finds the lease expired at
    // once, while the text of the last owner stays readable.
    EXPECT_EQ(sql.Release().rfind("update TSYSCONFIGURE set VC_VALUE = '00000000000000 ' || 'host=o''x pid=1 id=2'", 0),
              0u);
    // Queries must not read as statements to the gateway.
    for (const std::string& q : {sql.Now(), sql.Read()})
        for (const char* word : {"update", "insert", "delete"}) EXPECT_EQ(q.find(word), std::string::npos) << q;
}

// A database that answers the lease's statements as a script says.
struct FakeLeaseDb {
    std::string now = "20240108093000";
    int claimRows = 1;  // what the compare-and-set answers
    std::optional<std::string> row = "20240108093500 host=other pid=2 id=x";
    std::string failure;  // every statement fails with it while set
    // Tells an outage from a statement that the database itself refused; the lease treats the two
    // differently.
    bool failureUnreachable = false;
    bool insertFails = false;
    int claims = 0, inserts = 0, releases = 0, nows = 0;
    std::vector<std::string> expiries, claimSql;

    // The three functions keep a pointer to this fake, so it must outlive every lease built on
    // them, and a field changed later shows in the next statement.
    LeaseDatabase Db() {
        LeaseDatabase db;
        db.QueryValue = [this](const std::string& sql) -> std::optional<std::string> {
            // Thrown before anything is counted, so the counters hold just the statements that got
            // an answer.
            if (!failure.empty()) throw Failure(failure);
            if (sql.find("SYSDATE") != std::string::npos) {
                ++nows;
                return now;
            }
            return row;
        };
        db.Execute = [this](const std::string& sql) {
            if (!failure.empty()) throw Failure(failure);
            if (sql.rfind("insert", 0) == 0) {
                ++inserts;
                if (insertFails) throw Failure("执行失败[1]:ORA-00001: unique constraint violated");
                return 1;
            }
            // The insert of a free row also holds zeros, but it has returned above; what is left
            // with this literal is a release.
            if (sql.find("'00000000000000 '") != std::string::npos) {
                ++releases;
                return 1;
            }
            ++claims;
            claimSql.push_back(sql);
            // The 12 skips the text VC_VALUE = ' with its opening quote, which leaves the 14
            // digits of the expiry.
            expiries.push_back(sql.substr(sql.find("VC_VALUE = '") + 12, 14));
            return claimRows;
        };
        db.IsUnreachable = [this](const std::string&) { return failureUnreachable; };
        return db;
    }
};

class TaskLeaseTest : public ::testing::Test {
protected:
    TTaskLease Make(int seconds = 30) {
        return TTaskLease(
            1, seconds, "host=me pid=1 id=1", db_.Db(), [this] { return tick_; },
            [this](int level, const std::string& text) { log_.emplace_back(level, text); });
    }
    FakeLeaseDb db_;
    uint32_t tick_ = 1000;
    std::vector<std::pair<int, std::string>> log_;
};

TEST_F(TaskLeaseTest, AClaimHoldsForTheLengthFromTheDatabaseTime) {
    TTaskLease lease = Make(30);
    EXPECT_TRUE(lease.Renew());
    // The database's 09:30:00 plus 30 s; the tick of 1000 plays no part in the stamp.
    EXPECT_EQ(db_.expiries, std::vector<std::string>{"20240108093030"});
    EXPECT_EQ(lease.RemainingMs(), 30000u);
    tick_ += 29999;
    EXPECT_EQ(lease.RemainingMs(), 1u);
    tick_ += 1;
    EXPECT_EQ(lease.RemainingMs(), 0u);
}

TEST_F(TaskLeaseTest, ARefusalNamesTheHolderAndWithoutARowAFreeOneIsMadeFirst) {
    db_.claimRows = 0;
    TTaskLease lease = Make();
    EXPECT_FALSE(lease.Renew());
    EXPECT_EQ(lease.Holder(), "host=other pid=2 id=x");
    EXPECT_EQ(db_.inserts, 0);

    db_.row.reset();  // no row yet: one is inserted, then claimed
    db_.claimRows = 1;
    const int claimsBefore = db_.claims;
    int calls = 0;
    LeaseDatabase scripted = db_.Db();
    // Copied before the member is replaced, so that the wrapper calls the fake's function and not
    // itself.
    auto execute = scripted.Execute;
    scripted.Execute = [&, execute](const std::string& sql) {
        ++calls;
        const int rows = execute(sql);
        // The calls run claim, insert, claim. The first is still passed on and counted, but its
        // answer is turned into 0; the third keeps the fake's 1, hence two claims and one insert.
        return sql.rfind("update", 0) == 0 && calls == 1 ? 0 : rows;  // the first claim finds no row
    };
    TTaskLease fresh(
        1, 30, "host=me pid=1 id=1", scripted, [this] { return tick_; }, nullptr);
    EXPECT_TRUE(fresh.Renew());
    EXPECT_EQ(db_.inserts, 1);
    EXPECT_EQ(db_.claims - claimsBefore, 2);

    // A lost race on a unique key is a refusal, not an error.
    db_.insertFails = true;
    calls = 0;
    db_.claimRows = 0;
    TTaskLease racing(
        1, 30, "host=me pid=1 id=1", scripted, [this] { return tick_; },
        [this](int level, const std::string& text) { log_.emplace_back(level, text); });
    EXPECT_FALSE(racing.Renew());
    // The log also covers the refusal of the first lease above, which writes to the same list:
    // being refused is no event worth a line.
    EXPECT_TRUE(log_.empty());
}

TEST_F(TaskLeaseTest, DuringAPassItRenewsEveryThirdAndStopsOnceTheLeaseIsLost) {
    TTaskLease lease = Make(30);
    ASSERT_TRUE(lease.ReadyForPass());
    EXPECT_EQ(db_.claims, 1);
    TLeaseObserver observer(&lease, [this](int level, const std::string& text) { log_.emplace_back(level, text); });
    // A third of 30 s is 10000 ms, so a renewal is not due at 9999 and is due one millisecond
    // later.
    tick_ += 9999;
    EXPECT_TRUE(observer.ContinuePass());
    EXPECT_EQ(db_.claims, 1);  // not yet a third
    tick_ += 1;
    EXPECT_TRUE(observer.ContinuePass());
    EXPECT_EQ(db_.claims, 2);
    tick_ += 10000;
    db_.claimRows = 0;  // another instance took it
    EXPECT_FALSE(observer.ContinuePass());
    EXPECT_TRUE(observer.Lost());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].first, 0);
    // Lost for the rest of the pass, even should the lease come back.
    db_.claimRows = 1;
    EXPECT_FALSE(observer.ContinuePass());
    EXPECT_EQ(log_.size(), 1u);
}

// A pass that stalled past its own deadline ends, even when the lease could be had again: another
// instance may have held it meanwhile and done the pass's work (settled its records). Nothing is asked
// for the pass; the next check claims it afresh.
TEST_F(TaskLeaseTest, AfterAStallLongerThanTheLeaseThePassEndsEvenWhenTheLeaseIsFreeAgain) {
    for (int claimRows : {0, 1}) {
        db_ = FakeLeaseDb{};
        TTaskLease lease = Make(30);
        ASSERT_TRUE(lease.ReadyForPass());
        TLeaseObserver observer(&lease, nullptr);
        tick_ += 120000;  // stopped for four lease lengths
        db_.claimRows = claimRows;
        EXPECT_FALSE(observer.ContinuePass());
        EXPECT_FALSE(observer.ContinueClosing());
        EXPECT_EQ(db_.claims, 1);
        EXPECT_EQ(lease.Keep(), claimRows == 1);
        EXPECT_EQ(db_.claims, 2);
    }
}

// Between passes a holder renews once a third of the length has passed, and a standby asks at most
// every third: not at every 5-second check.
TEST_F(TaskLeaseTest, ChecksRenewAndAskOnlyEveryThirdOfTheLength) {
    TTaskLease lease = Make(30);
    ASSERT_TRUE(lease.Keep());
    EXPECT_EQ(db_.claims, 1);
    for (int check = 1; check <= 12; ++check) {  // a minute of checks
        tick_ += 5000;
        EXPECT_TRUE(lease.Keep());
    }
    EXPECT_EQ(db_.claims, 1 + 6);  // at 10 s, 20 s, ... 60 s
    db_.claimRows = 0;             // another instance holds it now
    tick_ += 10000;
    EXPECT_FALSE(lease.Keep());
    const int asked = db_.claims;
    for (int check = 1; check <= 12; ++check) {
        tick_ += 5000;
        EXPECT_FALSE(lease.Keep());
    }
    EXPECT_EQ(db_.claims, asked + 6);
}

// A statement the database refuses (not a lease held by another) is told as such, with its message,
// until a statement is answered again; an unreachable database is no refusal.
TEST_F(TaskLeaseTest, ARefusedStatementIsToldWithTheDatabasesMessage) {
    TTaskLease lease = Make(30);
    EXPECT_EQ(lease.Refusal(), "");
    db_.failure = "执行失败[1]:ORA-00942: table or view does not exist";
    lease.Renew();
    EXPECT_EQ(lease.Refusal(), db_.failure);
    db_.failure.clear();
    db_.claimRows = 0;
    EXPECT_FALSE(lease.Renew());
    EXPECT_EQ(lease.Refusal(), "");
    db_.failure = "网络或者服务出现异常，请检查。";
    db_.failureUnreachable = true;
    lease.Renew();
    EXPECT_EQ(lease.Refusal(), "");
}

TEST_F(TaskLeaseTest, ADatabaseErrorKeepsTheLeaseOnlyUntilItsOwnDeadline) {
    TTaskLease lease = Make(30);
    ASSERT_TRUE(lease.Renew());
    db_.failure = "执行失败[1]:ORA-00054: resource busy";
    // This leaves 19999 of 30000 ms, just under the two thirds a new pass needs. The next step
    // leaves 9999, just under the third a running pass needs, and the last one goes past the
    // deadline.
    tick_ += 10001;
    EXPECT_TRUE(lease.Renew());
    EXPECT_FALSE(lease.ReadyForPass());  // less than two thirds left
    EXPECT_TRUE(lease.ContinuePass());   // a third still left
    tick_ += 10000;
    EXPECT_FALSE(lease.ContinuePass());
    tick_ += 10000;
    EXPECT_FALSE(lease.Renew());
    // One line per failure text, not one per attempt.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].second.find("ORA-00054"), std::string::npos);
}

TEST_F(TaskLeaseTest, WhileTheDatabaseCannotBeReachedTheTaskGoesOnAsASingleInstance) {
    db_.failure = "网络或者服务出现异常，请检查。";
    db_.failureUnreachable = true;
    TTaskLease lease = Make(30);
    EXPECT_TRUE(lease.Renew());
    EXPECT_TRUE(lease.ReadyForPass());
    EXPECT_TRUE(lease.ContinuePass());
    // It asks at every account and page until the database answers; a refusal then ends the pass.
    db_.failure.clear();
    db_.claimRows = 0;
    EXPECT_FALSE(lease.ContinuePass());
    // The attempts during the outage threw before they were counted, so this one is the first
    // claim that got an answer.
    EXPECT_EQ(db_.claims, 1);
    // A refused instance stands by even while the database cannot be reached afterwards.
    db_.failure = "网络或者服务出现异常，请检查。";
    EXPECT_FALSE(lease.Renew());
    EXPECT_FALSE(lease.ReadyForPass());
    EXPECT_FALSE(lease.ContinuePass());
}

TEST_F(TaskLeaseTest, TheDeadHolderOfTheLockFileCountsOnlyForTheFirstAnswer) {
    TTaskLease lease(
        1, 30, "host=me pid=1 id=1", db_.Db(), [this] { return tick_; }, nullptr, "host=me pid=9 id=");
    db_.failure = "网络或者服务出现异常，请检查。";
    db_.failureUnreachable = true;
    EXPECT_TRUE(lease.Renew());  // no answer yet: the dead holder still counts next time
    db_.failure.clear();
    ASSERT_TRUE(lease.Renew());
    ASSERT_TRUE(lease.Renew());
    // Three renewals but two recorded claims: the first failed before its SQL was stored, so index
    // 0 belongs to the second renewal.
    ASSERT_EQ(db_.claimSql.size(), 2u);
    EXPECT_NE(db_.claimSql[0].find("'host=me pid=9 id='"), std::string::npos);
    EXPECT_EQ(db_.claimSql[1].find("pid=9"), std::string::npos);  // a reused process id is no one's
}

TEST_F(TaskLeaseTest, ReleaseGivesUpOnlyALeaseThatWasHeld) {
    {
        TTaskLease lease = Make();
        lease.Release();
        EXPECT_EQ(db_.releases, 0);
        ASSERT_TRUE(lease.Renew());
        lease.Release();
        EXPECT_EQ(db_.releases, 1);
        EXPECT_EQ(lease.RemainingMs(), 0u);
        lease.Release();
        EXPECT_EQ(db_.releases, 1);
    }
    db_.failure = "执行失败[1]:ORA-03113";
    TTaskLease failing = Make();
    failing.Release();  // never raises
}

}  // namespace
}  // namespace gtquery

/*
 * Tests TResourceManager, which pools database components and reads system parameters through
 * them, plus the free function WaitWithMessages. The manager takes two callbacks, one giving the
 * connection string and one doing the pause after a failure; the fixture replaces both, so a test
 * can withhold the string and see the pauses without really waiting. Parameter tests write
 * tsysparameter through separate connections and then read it back through the manager.
 */
#include "localdb/resource_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/failure.h"
#include "fixtures/test_application.h"
#include "localdb/odbc_connection.h"
#include "platform/app/application.h"
#include "unit/localdb/temp_sqlite.h"

namespace gtquery {
namespace {

using testing::TempSqlite;

class ResourceManagerTest : public ::testing::Test {
protected:
    // The first callback counts its calls and answers an empty string while nothing is published.
    // The second records the requested milliseconds instead of sleeping, and can publish the
    // string in the middle of a pause.
    ResourceManagerTest()
        : manager(
              [this] {
                  ++providerCalls;
                  return published ? file.ConnectionString() : std::string();
              },
              [this](uint32_t ms) {
                  waits.push_back(ms);
                  if (publishDuringWait) published = true;
              }) {}

    void MakeParameters() {
        OdbcConnection db;
        db.Connect(file.ConnectionString());
        db.Execute("CREATE TABLE tsysparameter(l_serial_no INTEGER, VC_VALUE VARCHAR(100))");
    }
    // valueSql is pasted in as SQL, so the caller brings the quotes: "'1'" stores text and "NULL"
    // stores a null. Deleting first keeps one row per number when a test stores the same number
    // repeatedly.
    void Store(int number, const std::string& valueSql) {
        OdbcConnection db;
        db.Connect(file.ConnectionString());
        db.Execute("DELETE FROM tsysparameter WHERE l_serial_no = " + std::to_string(number));
        db.Execute("INSERT INTO tsysparameter VALUES(" + std::to_string(number) + ", " + valueSql + ")");
    }

    TempSqlite file;
    bool published = true;
    bool publishDuringWait = false;
    int providerCalls = 0;
    std::vector<uint32_t> waits;
    // Declared last because its callbacks use the members above through this: they are initialised
    // before it and destroyed after it.
    TResourceManager manager;
};

TEST_F(ResourceManagerTest, PoolAnswersOneObjectPerClassAndNumber) {
    TAdoComponent& a = manager.GetResource(1, AdoClass::TLockAdoQuery);
    TAdoComponent& b = manager.GetResource(1, AdoClass::TLockAdoQuery);
    TAdoComponent& c = manager.GetResource(2, AdoClass::TLockAdoQuery);
    TAdoComponent& d = manager.GetResource(1, AdoClass::TADOQuery);
    // The pool key is the pair of number and class, so changing either one gives another object.
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &c);
    EXPECT_NE(&a, &d);
    EXPECT_STREQ(a.ClassName(), "TLockAdoQuery");
    EXPECT_STREQ(d.ClassName(), "TADOQuery");
    EXPECT_EQ(dynamic_cast<TADOQuery&>(a).ConnectionString(), file.ConnectionString());
    EXPECT_EQ(providerCalls, 1);  // cached once it is not empty
}

TEST_F(ResourceManagerTest, ConnectionsArePreparedOpenAndAFailedPreparationAddsNothing) {
    auto& c = manager.GetResourceAs<TLockAdoConnection>(1, AdoClass::TLockAdoConnection);
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.LoginPrompt());

    TResourceManager broken([] { return std::string("DRIVER=NoSuchDriverGtq;Database=/nonexistent"); },
                            [](uint32_t) {});
    EXPECT_THROW(broken.GetResource(1, AdoClass::TADOConnection), Failure);
    // A half-prepared component left in the pool would be returned here without an error.
    EXPECT_THROW(broken.GetResource(1, AdoClass::TADOConnection), Failure);  // tried again: nothing pooled
}

TEST_F(ResourceManagerTest, ExecSysSqlAnswersFirstColumnOfFirstRowOrNull) {
    MakeParameters();
    Store(1, "'first'");
    Store(2, "'second'");
    EXPECT_EQ(manager.ExecSysSQL("select VC_VALUE from tsysparameter order by l_serial_no"), Variant("first"));
    EXPECT_TRUE(manager.ExecSysSQL("select VC_VALUE from tsysparameter where l_serial_no = 9").IsNull());
    EXPECT_TRUE(waits.empty());
}

TEST_F(ResourceManagerTest, FailedQueryPausesResetsTheConnectionAndTheNextCallWorks) {
    const std::string sql = "select VC_VALUE from tsysparameter a where a.l_serial_no = 61787";
    try {
        manager.ExecSysSQL(sql);
        FAIL() << "query on a missing table succeeded";
    } catch (const Failure& f) {
        const std::string m = f.what();
        EXPECT_NE(m.find("tsysparameter"), std::string::npos) << m;
        // The 5 is the length of "[SQL]". This check must stop the test on a short message,
        // because the unsigned subtraction below would otherwise wrap round.
        ASSERT_GE(m.size(), sql.size() + 5);
        EXPECT_EQ(m.substr(m.size() - sql.size() - 5), "[SQL]" + sql);
    }
    EXPECT_EQ(waits, std::vector<uint32_t>{3000});
    auto& q = manager.GetResourceAs<TLockAdoQuery>(1, AdoClass::TLockAdoQuery);
    EXPECT_EQ(q.ConnectionString(), file.ConnectionString());  // set again after the pause

    MakeParameters();
    Store(61787, "'1'");
    EXPECT_EQ(manager.ExecSysSQL(sql), Variant("1"));  // the lock was released and the query reconnects
    EXPECT_EQ(waits.size(), 1u);
}

TEST_F(ResourceManagerTest, UnpublishedConnectionStringIsAskedForAgainAfterEachFailure) {
    MakeParameters();
    Store(61787, "'1'");
    // Has to be cleared before the manager first asks, since a string that is not empty is cached
    // and the later calls would then succeed.
    published = false;
    EXPECT_THROW(manager.ExecSysSQL("select VC_VALUE from tsysparameter"), Failure);
    EXPECT_THROW(manager.ExecSysSQL("select VC_VALUE from tsysparameter"), Failure);
    EXPECT_EQ(waits.size(), 2u);
    const int before = providerCalls;
    // The string appears only during the pause, when the call has already failed, so this third
    // call still throws. The fourth call is the first to work with the published string.
    publishDuringWait = true;  // the host publishes while the next failing call pauses
    EXPECT_THROW(manager.ExecSysSQL("select VC_VALUE from tsysparameter"), Failure);
    EXPECT_GT(providerCalls, before);
    EXPECT_EQ(manager.ExecSysSQL("select VC_VALUE from tsysparameter"), Variant("1"));
    EXPECT_EQ(manager.HostConnectionString(), file.ConnectionString());
}

// 61787 read with a Boolean default: only the stored text "1" is true.
TEST_F(ResourceManagerTest, BooleanParameterIsTrueOnlyForOne) {
    MakeParameters();
    const struct {
        const char* valueSql;
        bool expected;
    } cases[] = {
        {"'1'", true}, {"'0'", false}, {"'Y'", false}, {"'true'", false}, {"' 1'", false}, {"NULL", false},
    };
    for (const auto& c : cases) {
        Store(61787, c.valueSql);
        // Both defaults are tried because a false default alone could not tell "read as false"
        // from "fell back to the default": "'Y'" must answer false even when the default is true.
        for (bool def : {false, true}) {
            Variant v = manager.GetSysParameter(61787, Variant(def));
            ASSERT_EQ(v.kind(), Variant::Kind::Bool) << c.valueSql;
            // A null value answers the default itself.
            const bool want = std::string(c.valueSql) == "NULL" ? def : c.expected;
            EXPECT_EQ(v.AsBoolean(), want) << c.valueSql << " default " << def;
        }
    }
    EXPECT_EQ(manager.GetSysParameter(61787, Variant(false)), Variant(false));
    OdbcConnection db;
    db.Connect(file.ConnectionString());
    db.Execute("DELETE FROM tsysparameter");
    EXPECT_EQ(manager.GetSysParameter(61787, Variant(false)), Variant(false));  // missing row
    EXPECT_EQ(manager.GetSysParameter(61787, Variant(true)), Variant(true));
}

TEST_F(ResourceManagerTest, ValueIsConvertedToTheTypeOfTheDefault) {
    MakeParameters();
    struct Case {
        const char* stored;
        Variant def;
        Variant expected;
    };
    // The default picks the conversion. An int32 default gives an int32 for "42" but a double for
    // "12.5" and for "5000000000", which is beyond its range, while an int64 default keeps the
    // latter an integer. A null default answers null and a date default answers itself, whatever
    // text is stored.
    const Case cases[] = {
        {"42", Variant(int32_t(7)), Variant(int32_t(42))},
        {"12.5", Variant(int32_t(7)), Variant(12.5)},
        {"5000000000", Variant(int32_t(7)), Variant(5000000000.0)},
        {"12.5", Variant(1.0), Variant(12.5)},
        {"5000000000", Variant(int64_t(1)), Variant(int64_t(5000000000LL))},
        {"abc", Variant("x"), Variant("abc")},
        {"abc", Variant(), Variant()},
        {"abc", Variant::FromDateTime(45000.0), Variant::FromDateTime(45000.0)},
    };
    for (const auto& c : cases) {
        Store(100, std::string("'") + c.stored + "'");
        EXPECT_EQ(manager.GetSysParameter(100, c.def), c.expected) << c.stored;
    }
    // Text that is no number throws for numeric defaults; the default is not used as a fallback,
    // unlike for a missing row.
    for (const Variant& numeric : {Variant(int32_t(7)), Variant(1.0), Variant(int64_t(1))}) {
        Store(100, "'abc'");
        EXPECT_THROW(manager.GetSysParameter(100, numeric), Failure);
    }
    Store(100, "'12.5'");
    // An int64 default is stricter than an int32 one: the same "12.5" became a double above, but
    // here it throws.
    EXPECT_THROW(manager.GetSysParameter(100, Variant(int64_t(1))), Failure);
}

TEST(WaitWithMessages, ProcessesTheThreadsMessagesWhileWaiting) {
    testing::TestApplication app("/tmp/host");
    {
        testing::AdoptedApplication adopted(app);
        // Even a short wait has to process messages at least once through the adopted application,
        // which the counter shows after the block.
        WaitWithMessages(20);
    }
    EXPECT_GE(app.processed.load(), 1);
    const int after = app.processed.load();
    // Runs after the adoption's scope has ended and with no time to wait, so the counter must stay
    // where it was.
    WaitWithMessages(0);
    EXPECT_EQ(app.processed.load(), after);
}

}  // namespace
}  // namespace gtquery

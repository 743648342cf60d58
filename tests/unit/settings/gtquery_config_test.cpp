/*
 * Runs a task's scan interval and automatic-settlement switch through a SQLite file and checks
 * both the loaded fields and the stored rows. Each test first calls Remember, because
 * LoadGTQueryConfig and SaveGTQueryConfig take neither a task number nor a connection string and
 * must find both in shared state. Loading hands the texts on unparsed, while saving turns the
 * interval into a number first.
 */
#include "task/settings/gtquery_config.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "unit/settings/settings_db.h"

namespace gtquery {
namespace {

using testing::SettingsDb;

TEST(GTQueryConfig, NoRowsGiveTheDefaultsAndWriteNothing) {
    SettingsDb db;
    db.Remember(5);
    RGTQueryConfig config;
    LoadGTQueryConfig(config);
    EXPECT_EQ(config.QueryTime, "600");
    EXPECT_EQ(config.OutSettle, "1");
    EXPECT_TRUE(db.Rows().empty());
}

TEST(GTQueryConfig, LoadReadsTheTextsAsStoredForThisTask) {
    SettingsDb db;
    db.Insert("5", "QUERYTIME", "openfundgtquerytime", "'0042'");
    db.Insert("5", "GTOutSettle", "OPENFUNDGTOUTSETTLE", "'yes'");
    // Task 6 has the usual spelling and task 5 does not, so a load that ignored the task could
    // answer 77.
    db.Insert("6", "QueryTime", "openfundgtQueryTime", "'77'");
    db.Remember(5);
    RGTQueryConfig config;
    LoadGTQueryConfig(config);
    EXPECT_EQ(config.QueryTime, "0042");
    EXPECT_EQ(config.OutSettle, "yes");
}

TEST(GTQueryConfig, SaveWritesTheIntervalValueAndMinusOneOrZero) {
    SettingsDb db;
    db.Remember(5);
    const struct {
        const char* text;
        bool ticked;
        const char* queryTime;
        const char* outSettle;
    } cases[] = {
        {"300", true, "300", "-1"}, {"1,200", false, "1200", "0"}, {"", true, "0", "-1"},
        {"abc", false, "0", "0"},   {"0042", true, "42", "-1"},    {"-7", false, "-7", "0"},
    };
    // The cases share two keys, so each save replaces the one before and two rows remain. The
    // interval's range is not checked at this level: -7 is stored as it is.
    for (const auto& c : cases) {
        SaveGTQueryConfig(c.text, c.ticked);
        EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), c.queryTime) << c.text;
        EXPECT_EQ(db.Value("5", "GTOutSettle", "openfundgtoutsettle"), c.outSettle) << c.text;
    }
    EXPECT_EQ(db.Rows().size(), 2u);
}

TEST(GTQueryConfig, FailuresTravelOnAndReleaseTheLock) {
    SettingsDb db(false);
    db.Remember(5);
    RGTQueryConfig config;
    try {
        LoadGTQueryConfig(config);
        FAIL() << "loaded without the table";
    } catch (const Failure& f) {
        EXPECT_EQ(std::string(f.what()).rfind("[Error]", 0), 0u);
    }
    EXPECT_THROW(SaveGTQueryConfig("300", true), Failure);
    ASSERT_TRUE(ConfigLock().try_lock());
    ConfigLock().unlock();

    // The table is still missing, so getting this message instead of an [Error] text shows that
    // the number is checked before any statement runs.
    RememberTaskNumber(0);
    try {
        LoadGTQueryConfig(config);
        FAIL() << "loaded for task number 0";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "任务编号必须大于零");
    }
    ASSERT_TRUE(ConfigLock().try_lock());
    ConfigLock().unlock();
}

}  // namespace
}  // namespace gtquery

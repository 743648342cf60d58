#include "task/settings/settings_store.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "unit/settings/settings_db.h"

namespace gtquery {
namespace {

using testing::SettingsDb;

// The dialog's rule for the interval, as gtquery-host --config set applies it.
TEST(SettingsStore, IntervalsAreRefusedAsTheDialogRefusesThem) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"5", true},  {"32767", true}, {"0042", true}, {"1,200", true}, {"4", false},   {"32768", false},
        {"0", false}, {"", false},     {"-7", false},  {"10a", false},  {" 10", false}, {"100000", false},
    };
    for (const auto& c : cases) {
        const auto refusal = IntervalRefusal(c.text);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << c.text;
        if (refusal) {
            EXPECT_EQ(*refusal, "扫描间隔必须在5到32767之间!");
        }
    }
}

// A store named by its task number and connection string, without InitGTQueryTask: only what is given
// is written, other tasks' rows stay, and every save is counted for the run loop to see.
TEST(SettingsStore, SaveOfWritesWhatIsGivenForThatTaskAndIsCounted) {
    SettingsDb db;
    db.Insert("3", "QueryTime", "openfundgtQueryTime", "'600'");
    db.Insert("3", "GTOutSettle", "openfundgtoutsettle", "'1'");
    db.Insert("4", "QueryTime", "openfundgtQueryTime", "'77'");
    const uint64_t before = SettingsSaveCount();
    SaveGTQueryConfigOf(3, db.ConnectionString(), std::string("0042"), std::nullopt);
    EXPECT_EQ(db.Value("3", "QueryTime", "openfundgtQueryTime"), "42");
    EXPECT_EQ(db.Value("3", "GTOutSettle", "openfundgtoutsettle"), "1");
    SaveGTQueryConfigOf(3, db.ConnectionString(), std::nullopt, false);
    EXPECT_EQ(db.Value("3", "QueryTime", "openfundgtQueryTime"), "42");
    EXPECT_EQ(db.Value("3", "GTOutSettle", "openfundgtoutsettle"), "0");
    EXPECT_EQ(db.Value("4", "QueryTime", "openfundgtQueryTime"), "77");
    EXPECT_EQ(SettingsSaveCount(), before + 2);
    RGTQueryConfig config;
    LoadGTQueryConfigOf(3, db.ConnectionString(), config);
    EXPECT_EQ(config.QueryTime, "42");
    EXPECT_EQ(config.OutSettle, "0");
}

TEST(SettingsStore, AFailedSaveIsNotCountedAndLeavesTheLockFree) {
    SettingsDb db(false);  // no table
    const uint64_t before = SettingsSaveCount();
    EXPECT_THROW(SaveGTQueryConfigOf(3, db.ConnectionString(), std::string("10"), true), Failure);
    EXPECT_EQ(SettingsSaveCount(), before);
    EXPECT_TRUE(ConfigLock().try_lock());
    ConfigLock().unlock();
}

}  // namespace
}  // namespace gtquery

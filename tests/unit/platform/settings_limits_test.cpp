#include "platform/os/settings_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "fixtures/temp_home.h"
#include "platform/os/os.h"
#include "platform/os/secrets_file.h"

namespace gtquery::os {
namespace {

// Each value of a whole-number setting: taken, defaulted, or refused with the key, the value and the range.
TEST(SettingsLimits, AValueOutOfItsRangeIsRefusedByNameNeverDefaulted) {
    struct Case {
        IntegerSetting setting;
        const char* line;  // nullptr: the key is absent
        bool refused;
        int64_t value;  // when taken
    };
    const Case cases[] = {
        {kCounterMaxPages, nullptr, false, 1000},
        {kCounterMaxPages, "MaxPages=", false, 1000},
        {kCounterMaxPages, "MaxPages=1", false, 1},
        {kCounterMaxPages, "MaxPages=2147483647", false, 2147483647},
        {kCounterMaxPages, "MaxPages=-1", true, 0},
        {kCounterMaxPages, "MaxPages=0", true, 0},
        {kCounterMaxPages, "MaxPages=2147483648", true, 0},
        {kCounterMaxPages, "maxpages= 12x ", true, 0},
        {kTaskLeaseSeconds, "LeaseSeconds=0", false, 0},
        {kTaskLeaseSeconds, "LeaseSeconds=86400", false, 86400},
        {kTaskLeaseSeconds, "LeaseSeconds=999999999999", true, 0},
        {kTaskLeaseSeconds, "LeaseSeconds=-5", true, 0},
        {kCounterBatchWrites, "BatchWrites=1", false, 1},
        {kCounterBatchWrites, "BatchWrites=2", true, 0},
        {kCounterWorkers, nullptr, false, 1},
        {kCounterWorkers, "Workers=32", false, 32},
        {kCounterWorkers, "Workers=0", true, 0},
        {kCounterWorkers, "Workers=33", true, 0},
        {kSettleInFlight, nullptr, false, 1},
        {kSettleInFlight, "InFlight=32", false, 32},
        {kSettleInFlight, "InFlight=0", true, 0},
        {kSettleInFlight, "InFlight=33", true, 0},
        {kLogKeepDays, "KeepDays=30", false, 30},
        {kLogKeepDays, "KeepDays=-1", true, 0},
        {kTaskLogLevel, "LogLevel=6", false, 6},
        {kTaskLogLevel, "LogLevel=-1", true, 0},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("[") + c.setting.section + "]\n" + (c.line ? c.line : "") + "\n";
        const IniFile ini = IniFile::FromText(text);
        const std::string problem = IntegerSettingProblem(ini, c.setting);
        SCOPED_TRACE(text);
        EXPECT_EQ(!problem.empty(), c.refused) << problem;
        if (c.refused) {
            const std::string value = gtquery::Trim(std::string(c.line).substr(std::string(c.line).find('=') + 1));
            EXPECT_NE(problem.find(std::string(c.setting.key) + "=" + value), std::string::npos) << problem;
            EXPECT_NE(problem.find(std::to_string(c.setting.min) + ".." + std::to_string(c.setting.max)),
                      std::string::npos)
                << problem;
            EXPECT_THROW(ReadIntegerSetting(ini, c.setting), Failure);
        } else {
            EXPECT_EQ(ReadIntegerSetting(ini, c.setting), c.value);
        }
    }
}

TEST(SettingsLimits, EachFileKnowsItsSettings) {
    EXPECT_EQ(IntegerSettingsOf("gtquery.ini").size(), 6u);
    EXPECT_EQ(IntegerSettingsOf("GTQUERY.INI").size(), 6u);
    EXPECT_EQ(IntegerSettingsOf("KxServerInfo.ini").size(), 1u);
    EXPECT_EQ(IntegerSettingsOf("trade.ini").size(), 2u);
    EXPECT_TRUE(IntegerSettingsOf("world.ini").empty());
}

// An existing file that cannot be read is said to be that, not taken for a missing one (here a folder:
// the tests run as root, whom no mode keeps from reading).
TEST(SettingsLimits, AFileThatCannotBeReadIsNotAMissingOne) {
    testing::TempHome home("gtq_limits");
    const std::string folderNamed = home.Folder() + "gtquery.ini";
    ASSERT_TRUE(ForceDirectories(folderNamed));
    const std::string plain = home.Folder() + "KxServerInfo.ini";
    ASSERT_TRUE(WriteFile(plain, "[WriteLog]\n", 0600));
    EXPECT_TRUE(ExistsButUnreadable(folderNamed));
    EXPECT_FALSE(ExistsButUnreadable(plain));
    EXPECT_FALSE(ExistsButUnreadable(home.Folder() + "none.ini"));
    const std::string problem = SecretsFileProblem(folderNamed);
    EXPECT_NE(problem.find(folderNamed), std::string::npos);
    EXPECT_NE(problem.find("无法读取"), std::string::npos) << problem;
    EXPECT_THROW(ReadSecretsFile(folderNamed), Failure);
    EXPECT_EQ(SecretsFileProblem(home.Folder() + "none.ini"), "");
}

}  // namespace
}  // namespace gtquery::os

#include "host_settings_check.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_home.h"
#include "platform/os/os.h"

namespace gtquery::host {
namespace {

std::string Items(const std::vector<CheckResult>& results) {
    std::string s;
    for (const auto& r : results) s += r.item + " | " + os::GbkToUtf8(r.detail) + "\n";
    return s;
}

// What the host refuses before it loads the task: each broken file or value named, nothing for the rest.
TEST(SettingsRefusals, EachBrokenFileOrValueIsNamedWithWhatIsWrong) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;  // empty with folder: the file is a folder
        bool folder;
        const char* item;  // nullptr: nothing refused
        const char* detail;
    };
    const Case cases[] = {
        {"Good", "gtquery.ini", "[Counter]\nMaxPages=5\n[Task]\nLeaseSeconds=0\n[Log]\nKeepDays=7\n", false, nullptr,
         ""},
        {"PagesNegative", "gtquery.ini", "[Counter]\nMaxPages=-1\n", false, "gtquery.ini [Counter] MaxPages",
         "MaxPages=-1"},
        {"LeaseHuge", "gtquery.ini", "[Task]\nLeaseSeconds=999999999999\n", false, "gtquery.ini [Task] LeaseSeconds",
         "0..86400"},
        {"KeepDaysWord", "gtquery.ini", "[Log]\nKeepDays=week\n", false, "gtquery.ini [Log] KeepDays", "KeepDays=week"},
        {"LevelNegative", "KxServerInfo.ini", "[WriteLog]\nLogLevel=-3\n", false,
         "KxServerInfo.ini [WriteLog] LogLevel", "LogLevel=-3"},
        {"FrameworkLevel", "gtquery-host.ini", "[common]\nLogLevel=x\n", false, "gtquery-host.ini [common] LogLevel",
         "LogLevel=x"},
        {"TooLarge", "gtquery.ini", std::string(1048577, ';'), false, "gtquery.ini", "1 MB"},
        {"Unreadable", "gtquery.ini", "", true, "gtquery.ini", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home("gtq_refusals");
        if (c.folder)
            ASSERT_TRUE(os::ForceDirectories(home.Folder() + c.file));
        else
            ASSERT_TRUE(os::WriteFile(home.Folder() + c.file, c.text, 0600));
        const auto refusals = SettingsFileRefusals(home.Folder());
        if (!c.item) {
            EXPECT_TRUE(refusals.empty()) << Items(refusals);
            continue;
        }
        ASSERT_EQ(refusals.size(), 1u) << Items(refusals);
        EXPECT_EQ(refusals[0].item, c.item);
        EXPECT_FALSE(refusals[0].ok);
        EXPECT_NE(os::GbkToUtf8(refusals[0].detail).find(c.detail), std::string::npos) << Items(refusals);
    }
}

}  // namespace
}  // namespace gtquery::host

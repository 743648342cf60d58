// What an operator running the host as a service meets: --check naming each broken set-up for what it
// is, settings refused by name before the task starts, --config show|set with a running task taking the
// change at its next check, --follow, and the removal of old daily logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "task/status/status_record.h"

namespace gtquery::e2e {
namespace {

std::string LogFolder(E2eWorld& w) { return w.World().Path("Logs") + os::kPathDelim + "GTQuery" + os::kPathDelim; }

std::optional<status::StatusRecord> Record(E2eWorld& w) {
    std::string error;
    return status::ParseStatusJson(os::ReadFile(LogFolder(w) + "status-1.json").value_or(""), error);
}

// argv without `option` and its value.
std::vector<std::string> Without(std::vector<std::string> argv, const std::string& option) {
    auto at = std::find(argv.begin(), argv.end(), option);
    if (at != argv.end()) argv.erase(at, at + 2);
    return argv;
}

void AppendToSettings(E2eWorld& w, const std::string& text) {
    const std::string path = w.World().Path("gtquery.ini");
    ASSERT_TRUE(os::WriteFile(path, os::ReadFile(path).value_or("") + "\n" + text, 0600));
}

int CountLines(E2eWorld& w, const std::string& fragment) {
    int n = 0;
    for (const auto& l : w.Lines()) n += l.find(fragment) != std::string::npos;
    return n;
}

struct CheckCase {
    const char* name;
    const char* failingItem;
    std::vector<const char*> said;     // in the check's output, in that order of importance
    std::vector<const char*> notSaid;  // what it must not claim instead
};

class OperatorCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(OperatorCheck, NamesWhatIsWrong) {
    const CheckCase& c = GetParam();
    E2eWorld w;
    const std::string name = c.name;
    auto argv = w.HostArgv({});
    const std::string missingDb = w.World().Path("nope.db");
    if (name == "UnreadableSettingsFile") {
        std::filesystem::remove(w.World().Path("gtquery.ini"));
        ASSERT_TRUE(os::ForceDirectories(w.World().Path("gtquery.ini")));
    }
    if (name == "MissingDatabaseFile") {
        auto at = std::find(argv.begin(), argv.end(), "--connection-string");
        ASSERT_NE(at, argv.end());
        *(at + 1) = "DRIVER=SQLite3;Database=" + testing::LinuxPathOf(missingDb) + ";Timeout=100";
    }
    if (name == "NoConnectionString") {
        argv = Without(argv, "--connection-string");
        os::UnsetEnv("GTQUERY_CONNECTION_STRING");
    }
    if (name == "AddressRefused") {
        ASSERT_EQ(w.World().StopServer(), 0);
    }
    if (name == "WrongPassword") os::SetEnv("tuxedo_pass", "not-the-password");
    if (name == "PasswordUnset") os::UnsetEnv("tuxedo_pass");
    if (name == "PagesOutOfRange") AppendToSettings(w, "[Counter]\nMaxPages=-1\n");
    if (name == "SettingsFileTooLarge") AppendToSettings(w, std::string(1100000, ';'));
    if (name == "AnotherInstanceRuns") {
        w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "32767");
        w.StartHost();
        ASSERT_TRUE(w.WaitForLine(Info("开始查询柜台数据"))) << w.Output();
    }
    argv.push_back("--check");
    std::string out;
    const int rc = os::RunProcess(argv, &out, 120000);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find(std::string("FAIL ") + c.failingItem), std::string::npos) << out;
    for (const char* text : c.said) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
    for (const char* text : c.notSaid) {
        EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    }
    if (name == "MissingDatabaseFile") {
        EXPECT_FALSE(std::filesystem::exists(missingDb)) << "the check made it";
    }
    if (name == "AnotherInstanceRuns") {
        // The holder's id as its lock file holds it (a Windows child's id is not the one wine shows here).
        EXPECT_TRUE(std::regex_search(out, std::regex("held by process [1-9][0-9]*;"))) << out;
    }
    EXPECT_EQ(out.find(w.World().AppPassword()), std::string::npos) << "the check shows no secret";
}

INSTANTIATE_TEST_SUITE_P(
    Setups, OperatorCheck,
    ::testing::Values(
        CheckCase{"UnreadableSettingsFile", "gtquery.ini", {"cannot be read"}, {"is missing", "ok   gtquery.ini mode"}},
        CheckCase{"MissingDatabaseFile", "database connection", {"does not exist"}, {"no such table"}},
        CheckCase{"NoConnectionString",
                  "database connection",
                  {"--connection-string S", "--connection-string-file F", "GTQUERY_CONNECTION_STRING"},
                  {}},
        CheckCase{"AddressRefused", "middleware connection", {"refused the connection"}, {}},
        CheckCase{"WrongPassword", "middleware connection", {"password was refused"}, {}},
        CheckCase{"PasswordUnset", "middleware connection", {"tuxedo_pass is not set"}, {}},
        CheckCase{"PagesOutOfRange", "gtquery.ini [Counter] MaxPages", {"MaxPages=-1", "1..2147483647"}, {}},
        CheckCase{"SettingsFileTooLarge", "gtquery.ini", {"1 MB"}, {"[Cipher] BaseKey1"}},
        CheckCase{"AnotherInstanceRuns", "task 1 instance", {"another instance runs", "gtquery-1.lock"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string settings;  // appended to gtquery.ini
    std::vector<const char*> said;
};

class OperatorStartRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A value out of its range, or a settings file too large, stops the host before the task starts, with a
// clean error naming key, value and range, and exit status 2 (not an abort).
TEST_P(OperatorStartRefusal, RefusesByNameAndExitsTwo) {
    const RefusalCase& c = GetParam();
    E2eWorld w;
    AppendToSettings(w, c.settings);
    const int rc = w.RunHost(1);
    EXPECT_EQ(rc, 2) << w.Output();
    for (const char* text : c.said) {
        EXPECT_NE(w.Output().find(text), std::string::npos) << text << "\n" << w.Output();
    }
    EXPECT_EQ(CountLines(w, "开始查询柜台数据"), 0) << "the task started";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OperatorStartRefusal,
    ::testing::Values(
        RefusalCase{"PagesNegative", "[Counter]\nMaxPages=-1\n", {"MaxPages=-1", "1..2147483647"}},
        RefusalCase{"LeaseHuge", "[Task]\nLeaseSeconds=999999999999\n", {"LeaseSeconds=999999999999", "0..86400"}},
        RefusalCase{"LeaseNegative", "[Task]\nLeaseSeconds=-5\n", {"LeaseSeconds=-5", "0..86400"}},
        RefusalCase{"KeepDaysWord", "[Log]\nKeepDays=all\n", {"KeepDays=all", "0..36500"}},
        RefusalCase{"TooLarge", std::string(1100000, ';'), {"gtquery.ini", "1 MB"}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> ConfigArgv(E2eWorld& w, std::vector<std::string> args) {
    std::vector<std::string> argv{testing::LocalPathOf(testing::ProgramPath("gtquery-host"))};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--connection-string", w.World().ConnectionString()});
    return argv;
}

TEST(OperatorConfig, ShowsAndSetsTheTwoSettingsAsTheDialogDoes) {
    E2eWorld w;
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "600");
    std::string out;
    ASSERT_EQ(os::RunProcess(ConfigArgv(w, {"--config", "show", w.World().Folder()}), &out, 60000), 0) << out;
    EXPECT_NE(out.find("scan interval:        600 s"), std::string::npos) << out;
    EXPECT_NE(out.find("automatic settlement: on"), std::string::npos) << out;

    // Refused as the dialog refuses it; nothing written.
    for (const char* bad : {"4", "32768", "ten", "0"}) {
        EXPECT_EQ(
            os::RunProcess(ConfigArgv(w, {"--config", "set", w.World().Folder(), "--interval", bad}), &out, 60000), 2)
            << out;
        EXPECT_NE(HostTextToGbk(out).find("扫描间隔必须在5到32767之间!"), std::string::npos) << out;
    }
    EXPECT_EQ(
        os::RunProcess(ConfigArgv(w, {"--config", "set", w.World().Folder(), "--auto-settle", "maybe"}), &out, 60000),
        2);
    EXPECT_EQ(os::RunProcess(ConfigArgv(w, {"--config", "set", w.World().Folder()}), &out, 60000), 2) << out;

    ASSERT_EQ(os::RunProcess(ConfigArgv(w, {"--config", "set", w.World().Folder(), "--task-no", "1", "--interval",
                                            "0042", "--auto-settle", "off"}),
                             &out, 60000),
              0)
        << out;
    EXPECT_NE(out.find("scan interval:        42 s"), std::string::npos) << out;
    Db db = w.TradeDb();
    const auto rows = db.Rows(
        "SELECT VC_GROUP_CAPTION, VC_VALUE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND "
        "VC_TAB_CAPTION = '1' AND VC_GROUP_CAPTION IN ('QueryTime', 'GTOutSettle') ORDER BY VC_GROUP_CAPTION");
    EXPECT_EQ(rows, (std::vector<Row>{{"GTOutSettle", "0"}, {"QueryTime", "42"}}));

    // Only what is given is changed.
    ASSERT_EQ(
        os::RunProcess(ConfigArgv(w, {"--config", "set", w.World().Folder(), "--auto-settle", "on"}), &out, 60000), 0)
        << out;
    EXPECT_NE(out.find("scan interval:        42 s"), std::string::npos) << out;
    EXPECT_NE(out.find("automatic settlement: on (OutSettle \"-1\")"), std::string::npos) << out;

    // Without a connection string it says where one comes from.
    std::vector<std::string> bare{testing::LocalPathOf(testing::ProgramPath("gtquery-host")), "--config", "show",
                                  w.World().Folder()};
    os::UnsetEnv("GTQUERY_CONNECTION_STRING");
    EXPECT_EQ(os::RunProcess(bare, &out, 60000), 2) << out;
    EXPECT_NE(out.find("GTQUERY_CONNECTION_STRING"), std::string::npos) << out;
}

// A running task with an interval of nine hours takes a change made with --config set at its next check:
// a pass starts within the deadline instead of hours later.
TEST(OperatorConfig, ARunningTaskTakesASavedChangeAtItsNextCheck) {
    E2eWorld w;
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "32767");
    w.StartHost();
    ASSERT_TRUE(w.WaitForLine(Info("开始查询柜台数据"))) << w.Output();
    // Waiting between checks (a first pass, when the machine has been up long enough, has ended).
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            auto r = Record(w);
            return r && r->state == "idle";
        },
        std::chrono::seconds(120)))
        << w.Output();
    const int before = CountLines(w, "次开始查询柜台数据");
    std::string out;
    ASSERT_EQ(os::RunProcess(ConfigArgv(w, {"--config", "set", w.World().Folder(), "--interval", "5"}), &out, 60000), 0)
        << out;
    EXPECT_TRUE(
        testing::WaitUntil([&] { return CountLines(w, "次开始查询柜台数据") > before; }, std::chrono::seconds(60)))
        << w.Output();
}

TEST(OperatorFollow, PrintsTheTaskLogLiveInUtf8) {
    E2eWorld w;
    const std::string followed = w.World().Path("follow.out");
    std::string error;
    auto follow = os::ChildProcess::Start(
        {testing::LocalPathOf(testing::ProgramPath("gtquery-host")), "--follow", w.World().Folder()}, followed, &error);
    ASSERT_NE(follow, nullptr) << error;
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    const std::string summary = os::GbkToUtf8("第1次查询柜台数据汇总");
    EXPECT_TRUE(
        testing::WaitUntil([&] { return os::ReadFile(followed).value_or("").find(summary) != std::string::npos; },
                           std::chrono::seconds(60)))
        << os::ReadFile(followed).value_or("");
    const std::string text = os::ReadFile(followed).value_or("");
    EXPECT_NE(text.find(os::GbkToUtf8("GTQuery查询服务 版本")), std::string::npos) << text;
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    follow->Terminate();
    EXPECT_EQ(follow->Wait(30000).value_or(-1), 0);
}

// [Log] KeepDays: old daily files of the three logs go when the task log begins its day; today's and
// those within the days kept stay; without the setting nothing goes.
TEST(OperatorLogs, KeepDaysRemovesOnlyOldDailyFiles) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "KeepDays=3" : "no KeepDays");
        E2eWorld w;
        if (keep) AppendToSettings(w, "[Log]\nKeepDays=3\n");
        const std::string logs = w.World().Path("Logs") + os::kPathDelim;
        ASSERT_TRUE(os::ForceDirectories(LogFolder(w)));
        const std::vector<std::string> old = {LogFolder(w) + "GTQuery查询服务_2000-01-01.log",
                                              logs + "CallService_2000-01-01.log", logs + "QueryGate_2000-01-01.log"};
        for (const auto& p : old) ASSERT_TRUE(os::WriteFile(p, "old\r\n"));
        ASSERT_EQ(w.RunHost(1), 0) << w.Output();
        for (const auto& p : old) EXPECT_EQ(os::FileExists(p), !keep) << os::GbkToUtf8(p);
        EXPECT_NE(w.TaskLog().find("GTQuery查询服务 版本"), std::string::npos) << "today's file stays";
    }
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A counter that ignores position_str stops the paging the same way every pass: three passes of one run
// write the level-0 line once, not three times.
TEST(OperatorLogs, APagingWarningRepeatedEveryPassIsWrittenOnce) {
    auto args = DefaultInitArgs();  // interval 0: passes back to back
    args.insert(args.end(), {"--bulk-flows", "1200"});
    E2eWorld w(args);
    w.World().SetFault("IgnorePositionStr", "1");
    ASSERT_EQ(w.RunHost(3), 0) << w.Output();
    const std::string log = w.TaskLog();
    EXPECT_EQ(Occurrences(log, "资金帐号[28888888]当日委托流水分页查询在第2页停止：柜台未按position_str翻页"), 1u);
    EXPECT_EQ(Occurrences(log, "第3次查询柜台数据汇总"), 1u) << "three passes ran";
}

}  // namespace
}  // namespace gtquery::e2e

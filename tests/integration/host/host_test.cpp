// The host contract end to end: gtquery-host loading the task library against a SQLite database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_world.h"

namespace gtquery::test {
namespace {

const std::string kStart = U("[info] 开始查询柜台数据");
const std::string kStop = U("[info] 主线程已经停止取查询！");
// Long enough for the loop to be waiting when the test stops it, short enough that the first pass
// runs at once: the first check waits while the system's uptime is below the interval, and a machine
// booted a few minutes before its tests is common.
const char* const kWaitingInterval = "120";

// The lines of pass n in a home without a middleware or gateway settings: the synchronisation and
// the settlement run (when it is on) fail, and the host hears each as an error after the end-of-pass
// line.
std::string PassLines(const HostWorld& w, int n, bool settles = true) {
    const std::string no = std::to_string(n);
    std::string lines = U("[info] 第" + no + "次开始查询柜台数据\n[info] 第" + no + "次查询柜台数据结束\n") +
                        U("[error] 同步柜台数据失败：导入委托成交流水数据发生异常找不到网关签名设置文件") + w.Home() +
                        "gtquery.ini\n";
    if (settles)
        lines += U("[error] 自动交收失败：[errorCode=6]DoOutSettle调用交收服务做交收失败找不到网关签名设置文件") +
                 w.Home() + "gtquery.ini\n";
    return lines;
}

TEST(HostContract, RefusesToRunWhenTheCounterParameterIsNotOn) {
    for (const char* value : {"0", "Y", "true"}) {
        HostWorld w;
        w.SetParameter61787(value);
        w.Start();
        auto rc = w.Host().Wait(30000);
        ASSERT_TRUE(rc.has_value()) << w.Output();
        EXPECT_EQ(*rc, 5) << "a refused run is no success";
        EXPECT_EQ(w.Output(),
                  U("[info] 未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务\n") + kStop + "\n")
            << value;
    }
}

TEST(HostContract, RunsAPassThenStopsOnSigtermDuringTheWait) {
    HostWorld w;
    w.SetInterval(kWaitingInterval);
    w.Start();
    ASSERT_TRUE(w.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w.Output();
    w.Host().Terminate();
    auto rc = w.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(w.Output(), kStart + "\n" + PassLines(w, 1) + kStop + "\n");
    EXPECT_NE(w.TaskLog().find("开始查询柜台数据"), std::string::npos);
}

TEST(HostContract, AnIntervalThatIsNotANumberEndsWithTheStep2Line) {
    HostWorld w;
    w.SetInterval("10a");
    w.Start();
    auto rc = w.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 4) << "a run loop ended on a failure is no success";
    EXPECT_EQ(w.Output(), kStart + "\n" +
                              U("[error] [ErrCode=2]主线程由于发生异常而停止：'10a' is not a valid integer value\n") +
                              kStop + "\n");
}

TEST(HostContract, IdlePassesWhileTheDayIsNotOpen) {
    HostWorld w;
    w.SetDay("1", "1");  // day-end done
    w.SetInterval("1");
    w.Start();
    ASSERT_TRUE(w.WaitForOutput(kStart)) << w.Output();
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return w.TaskLog().find("当前系统状态不满足，做了日初，未做日结，转换机空跑") != std::string::npos; },
        std::chrono::seconds(30)))
        << w.TaskLog();
    w.Host().Terminate();
    ASSERT_TRUE(w.Host().Wait(30000).has_value());
    EXPECT_EQ(w.Output(), kStart + "\n" + kStop + "\n");
    EXPECT_NE(w.TaskLog().find("系统已做过日结"), std::string::npos);
}

// An interval of 0 never waits between passes: on the window thread a termination request must still
// be heard, with the day closed (idle checks) and open (passes back to back).
TEST(HostContract, AnIntervalOf0OnTheWindowThreadStillStops) {
    for (bool dayOpen : {false, true}) {
        HostWorld w;
        if (!dayOpen) w.SetDay("0", "0");
        w.SetInterval("0");
        w.SetSetting("GTOutSettle", "openfundgtoutsettle", "0");
        w.Start({"--run-on-window-thread"});
        if (dayOpen) {
            ASSERT_TRUE(w.WaitForOutput(U("[info] 第2次查询柜台数据结束"))) << w.Output();
        } else {
            ASSERT_TRUE(testing::WaitUntil(
                [&] {
                    return w.TaskLog().find("当前系统状态不满足，做了日初，未做日结，转换机空跑") != std::string::npos;
                },
                std::chrono::seconds(30)))
                << w.TaskLog();
        }
        w.Host().Terminate();
        auto rc = w.Host().Wait(60000);
        if (!rc) w.Host().Kill();
        ASSERT_TRUE(rc.has_value()) << "day open " << dayOpen << ": " << w.Output();
        EXPECT_EQ(*rc, 0);
        const std::string out = w.Output();
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), kStop.size() + 1)), kStop + "\n") << out;
    }
}

// Both ways of publishing the connection string, both threads of the loop.
struct Mode {
    const char* name;
    std::vector<std::string> options;
};

class HostModes : public ::testing::TestWithParam<Mode> {};

TEST_P(HostModes, StopsAfterTheRequestedPasses) {
    HostWorld w;
    w.SetInterval("0");
    w.SetSetting("GTOutSettle", "openfundgtoutsettle", "0");
    auto options = GetParam().options;
    options.insert(options.end(), {"--stop-after-passes", "2"});
    w.Start(options);
    auto rc = w.Host().Wait(60000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(w.Output(), kStart + "\n" + PassLines(w, 1, false) + PassLines(w, 2, false) + kStop + "\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, HostModes,
                         ::testing::Values(Mode{"WorkerSharedMemory", {}},
                                           Mode{"WindowThreadBuffer", {"--run-on-window-thread", "--no-shared-memory"}},
                                           Mode{"WorkerBufferNoTrace", {"--no-shared-memory", "--no-trace-entry"}},
                                           Mode{"WindowThreadSharedMemory", {"--run-on-window-thread"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A termination request stops the loop on the window thread too, and reaches the twin that runs
// without the trace entry (on Windows a child of the host that was started, not its replacement).
class HostStopRequests : public ::testing::TestWithParam<Mode> {};

TEST_P(HostStopRequests, StopTheLoopDuringItsWait) {
    HostWorld w;
    w.SetInterval(kWaitingInterval);
    w.Start(GetParam().options);
    ASSERT_TRUE(w.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w.Output();
    w.Host().Terminate();
    auto rc = w.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(w.Output(), kStart + "\n" + PassLines(w, 1) + kStop + "\n");
}

INSTANTIATE_TEST_SUITE_P(Stops, HostStopRequests,
                         ::testing::Values(Mode{"OnTheWindowThread", {"--run-on-window-thread"}},
                                           Mode{"WithoutTheTraceEntry", {"--no-trace-entry"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostContract, TheStdinLineStopEndsTheLoopDuringItsWait) {
    HostWorld w;
    w.SetInterval(kWaitingInterval);
    w.StartWithInput();
    ASSERT_TRUE(w.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w.Output();
    ASSERT_TRUE(w.SendLine("nonsense"));
    ASSERT_TRUE(w.SendLine("stop"));
    auto rc = w.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(w.Output(), kStart + "\n" + PassLines(w, 1) + kStop + "\n");
}

TEST(HostContract, WithoutAConnectionStringTheFirstSettingsReadFailsTheRun) {
    HostWorld w;
    w.Start({}, /*withConnectionString=*/false);
    auto rc = w.Host().Wait(60000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 3) << w.Output();
    EXPECT_EQ(w.Output().find("[info]"), std::string::npos) << w.Output();
}

TEST(HostContract, ATaskNumberBelowOneIsAcceptedAndTheFirstSettingsReadFails) {
    HostWorld w;
    w.Start({"--task-no", "0"});
    auto rc = w.Host().Wait(60000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 3) << w.Output();
    EXPECT_NE(w.HostOutput().find(U("任务编号必须大于零")), std::string::npos) << w.HostOutput();
    EXPECT_EQ(w.Output().find("[info]"), std::string::npos) << w.Output();
}

// Values that would be taken as something else (no limit, a folder to make) are refused with exit 2.
TEST(HostContract, RefusedOptionValuesEndWithExit2) {
    HostWorld w;
    const std::string missing = w.Home() + "no-such-home";
    const std::vector<std::vector<std::string>> refused = {
        {"--stop-after-passes", "0"}, {"--stop-after-passes", "-3"}, {"--home", missing}};
    for (const auto& extra : refused) {
        std::vector<std::string> argv{testing::ProgramPath("gtquery-host"), "--connection-string",
                                      w.ConnectionString()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string out;
        EXPECT_EQ(os::RunProcess(argv, &out, 30000), 2) << extra[0] << " " << extra[1] << ": " << out;
        EXPECT_NE(out.find(extra[0]), std::string::npos) << out;
    }
    EXPECT_FALSE(os::DirectoryExists(missing));
}

// The connection string may hold a password: it can stay off the command line, in a file of the
// owner's or in the environment.
TEST(HostContract, TheConnectionStringComesFromAFileOrTheEnvironment) {
    {
        HostWorld w;
        w.SetInterval(kWaitingInterval);
        const std::string file = w.Home() + "connection.txt";
        ASSERT_TRUE(os::WriteFile(file, w.ConnectionString() + "\n", 0600));
        w.Start({"--connection-string-file", file, "--stop-after-passes", "1"}, /*withConnectionString=*/false);
        auto rc = w.Host().Wait(60000);
        ASSERT_TRUE(rc.has_value()) << w.Output();
        EXPECT_EQ(*rc, 0) << w.Output();
        EXPECT_NE(w.Output().find(U("[info] 第1次查询柜台数据结束")), std::string::npos) << w.Output();
#ifndef _WIN32
        // A file others can read is refused, naming the mode to set.
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        std::string out;
        EXPECT_EQ(os::RunProcess({testing::ProgramPath("gtquery-host"), "--connection-string-file", file}, &out, 30000),
                  2);
        EXPECT_NE(out.find("chmod 600"), std::string::npos) << out;
#endif
    }
    HostWorld w;
    w.SetInterval(kWaitingInterval);
    os::SetEnv("GTQUERY_CONNECTION_STRING", w.ConnectionString());
    w.Start({"--stop-after-passes", "1"}, /*withConnectionString=*/false);
    auto rc = w.Host().Wait(60000);
    os::UnsetEnv("GTQUERY_CONNECTION_STRING");
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 0) << w.Output();
    EXPECT_NE(w.Output().find(U("[info] 第1次查询柜台数据结束")), std::string::npos) << w.Output();
}

TEST(HostContract, UnknownOptionsAreRefused) {
    std::string out;
    EXPECT_EQ(os::RunProcess({testing::ProgramPath("gtquery-host"), "--bogus"}, &out, 30000), 2);
    EXPECT_NE(out.find("unknown option --bogus"), std::string::npos);
    EXPECT_EQ(os::RunProcess({testing::ProgramPath("gtquery-host"), "--help"}, &out, 30000), 0);
    EXPECT_NE(out.find("--stop-after-passes"), std::string::npos);
}

TEST(HostContract, VersionAndStatusRunNoTask) {
    std::string out;
    EXPECT_EQ(os::RunProcess({testing::ProgramPath("gtquery-host"), "--version"}, &out, 30000), 0);
    EXPECT_EQ(out.rfind("gtquery-host ", 0), 0u) << out;
    EXPECT_EQ(os::RunProcess({testing::ProgramPath("gtquery-host"), "--status"}, &out, 30000), 2);
    EXPECT_NE(out.find("option --status needs a value"), std::string::npos) << out;

    // A refused run leaves a record without a pass: --status says so and answers 2.
    HostWorld w;
    w.SetParameter61787("0");
    w.Start();
    ASSERT_TRUE(w.Host().Wait(30000).has_value());
    EXPECT_EQ(
        os::RunProcess({testing::ProgramPath("gtquery-host"), "--status", w.Home(), "--task-no", "1"}, &out, 30000), 2);
    EXPECT_NE(out.find("state: refused"), std::string::npos) << out;
    EXPECT_NE(out.find("last pass: none yet"), std::string::npos) << out;
    EXPECT_EQ(
        os::RunProcess({testing::ProgramPath("gtquery-host"), "--status", w.Home(), "--task-no", "2"}, &out, 30000), 2);
    EXPECT_NE(out.find("no status record"), std::string::npos) << out;
}

}  // namespace
}  // namespace gtquery::test

// The settings dialog of the production host (Windows): gtquery-host opens it as a window through
// WM_TASK_CONFIG, the test plays the user with window messages and reads the settings table after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_world.h"
#include "platform/window/dialog_window.h"

namespace gtquery::test {
namespace {

namespace inspect = win::inspect;

// With a newline after it, this must be the very end of the host's output once it has stopped.
const std::string kStop = U("[info] 主线程已经停止取查询！");
// In seconds, and well above the 30-second limits below, so a stop that sat out the interval would
// normally fail the test. It is also the stored value that cancelled edits must leave alone.
const char* const kWaitingInterval = "120";
constexpr int kEditId = 20;
constexpr int kSettleId = 22;
constexpr int kOkId = 1;

// Each test gets a running host that has finished its first pass. Open sends the console line and
// finds the window, the inspect calls play the user, and Stored reads the outcome from the
// database, not from the host.
class DialogHost : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so no host is
        // started.
        if (!win::HasWindowStation()) GTEST_SKIP() << "no window station";
        w_.SetInterval(kWaitingInterval);
        // The interval must be in the table before this. Start would close the standard input,
        // which the "config" and "stop" lines need.
        w_.StartWithInput();
        ASSERT_TRUE(w_.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w_.Output();
    }
    // Asks the host for the dialog and waits for its window.
    win::WindowHandle Open() {
        // 0 stands for no window, so callers assert on the handle before using it.
        if (!w_.SendLine("config")) return 0;
        return inspect::FindProcessWindow(inspect::ProcessIdOf(w_.Host().Pid()), "配置", 30000);
    }
    static win::WindowHandle Control(win::WindowHandle dialog, int id) {
        for (const auto& c : inspect::Controls(dialog))
            if (c.id == id) return c.handle;
        return 0;
    }
    std::string Stored(const std::string& section, const std::string& key) {
        OdbcConnection db;
        db.Connect(w_.ConnectionString());
        auto set = db.Query("SELECT VC_VALUE FROM TSYSCONFIGURE WHERE VC_TAB_CAPTION = '1' AND VC_GROUP_CAPTION = '" +
                            section + "' AND VC_VALUE_NAME = '" + key + "'");
        // "(none)" tells a missing row from a row holding an empty value.
        return set.rows.empty() ? "(none)" : set.rows[0][0].AsString();
    }
    bool Closed(win::WindowHandle dialog) {
        return testing::WaitUntil([&] { return !inspect::Exists(dialog); }, std::chrono::seconds(30));
    }
    void StopHost() {
        // A failed ASSERT leaves only this helper, not the calling test, so call it as the last
        // step.
        ASSERT_TRUE(w_.SendLine("stop"));
        auto rc = w_.Host().Wait(30000);
        ASSERT_TRUE(rc.has_value()) << w_.Output();
        EXPECT_EQ(*rc, 0);
    }

    HostWorld w_;
};

TEST_F(DialogHost, OpensOwnedByTheMainWindowWhichItDisablesAndOkSaves) {
    const win::WindowHandle dialog = Open();
    ASSERT_NE(dialog, 0u) << w_.Output();
    // The class name Windows gives its standard dialog boxes.
    EXPECT_EQ(inspect::ClassName(dialog), "#32770");
    EXPECT_EQ(inspect::ClientRect(dialog), (win::Rect{0, 0, 437, 130}));
    // Fetched while the dialog exists, because the check that it is enabled again comes after the
    // dialog has closed.
    const win::WindowHandle owner = inspect::Owner(dialog);
    ASSERT_NE(owner, 0u);
    EXPECT_FALSE(inspect::IsEnabled(owner));
    const win::WindowHandle box = Control(dialog, kEditId);
    EXPECT_EQ(inspect::Text(box), kWaitingInterval);  // the stored interval
    // To turn "120" into "300", the typing must replace the old text and the box must drop the
    // letter x.
    inspect::TypeText(box, "3x00");
    ASSERT_TRUE(testing::WaitUntil([&] { return inspect::Text(box) == "300"; }, std::chrono::seconds(30)))
        << inspect::Text(box);
    // No settlement row exists yet and the dialog starts with it on, so one click turns it off and
    // "0" is stored.
    inspect::Click(Control(dialog, kSettleId));
    inspect::Click(Control(dialog, kOkId));
    ASSERT_TRUE(Closed(dialog));
    EXPECT_TRUE(testing::WaitUntil([&] { return inspect::IsEnabled(owner); }, std::chrono::seconds(30)));
    EXPECT_EQ(Stored("QueryTime", "openfundgtQueryTime"), "300");
    EXPECT_EQ(Stored("GTOutSettle", "openfundgtoutsettle"), "0");
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
            // The task log is GBK like this literal, so it is compared without U(), unlike console
            // text.
            return w_.TaskLog().find("任务配置已保存：扫描间隔 120 -> 300 秒，自动交收 开启 -> 关闭") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)));
    StopHost();
}

TEST_F(DialogHost, EscapeCancelsAndTheDialogOpensAgain) {
    const win::WindowHandle first = Open();
    ASSERT_NE(first, 0u) << w_.Output();
    // 77 is a plain number, so it is the cancelling that must keep it out of the table.
    inspect::TypeText(Control(first, kEditId), "77");
    inspect::PressKey(Control(first, kEditId), inspect::kKeyEscape);
    ASSERT_TRUE(Closed(first));
    const win::WindowHandle second = Open();
    ASSERT_NE(second, 0u) << w_.Output();
    EXPECT_EQ(inspect::Text(Control(second, kEditId)), kWaitingInterval);
    inspect::PressKey(Control(second, kEditId), inspect::kKeyEscape);
    ASSERT_TRUE(Closed(second));
    EXPECT_EQ(Stored("QueryTime", "openfundgtQueryTime"), kWaitingInterval);
    EXPECT_EQ(Stored("GTOutSettle", "openfundgtoutsettle"), "(none)");
    StopHost();
}

// A stop while the dialog is open closes it as cancelled, and the host ends.
class DialogHostStops : public DialogHost, public ::testing::WithParamInterface<bool> {};

TEST_P(DialogHostStops, AStopClosesTheOpenDialogAndTheHostEnds) {
    const win::WindowHandle dialog = Open();
    ASSERT_NE(dialog, 0u) << w_.Output();
    inspect::TypeText(Control(dialog, kEditId), "77");
    if (GetParam()) {
        ASSERT_TRUE(w_.SendLine("stop"));
    } else {
        w_.Host().Terminate();
    }
    auto rc = w_.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w_.Output();
    EXPECT_EQ(*rc, 0);
    EXPECT_FALSE(inspect::Exists(dialog));
    const std::string out = w_.Output();
    // The min keeps the start at 0 when the output is shorter than the expected line, where the
    // unsigned subtraction would otherwise wrap.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), kStop.size() + 1)), kStop + "\n") << out;
    EXPECT_EQ(Stored("QueryTime", "openfundgtQueryTime"), kWaitingInterval);
}

TEST_F(DialogHost, AStopAlsoClosesAMessageBoxOverTheDialog) {
    const win::WindowHandle dialog = Open();
    ASSERT_NE(dialog, 0u) << w_.Output();
    inspect::TypeText(Control(dialog, kEditId), "\b");
    // Clicking OK before the box is empty could save the old 120 and close the dialog without the
    // message box.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return inspect::Text(Control(dialog, kEditId)).empty(); }, std::chrono::seconds(30)));
    inspect::Click(Control(dialog, kOkId));
    const win::WindowHandle box = inspect::FindProcessWindow(inspect::ProcessIdOf(w_.Host().Pid()), "提示", 30000);
    ASSERT_NE(box, 0u);
    // The message box is left unanswered, so the stop has to get through two open windows.
    ASSERT_TRUE(w_.SendLine("stop"));
    auto rc = w_.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w_.Output();
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(Stored("QueryTime", "openfundgtQueryTime"), kWaitingInterval);
}

// Bool() yields false and true: false becomes TerminationRequest, true StdinStop.
INSTANTIATE_TEST_SUITE_P(Stops, DialogHostStops, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "StdinStop" : "TerminationRequest"); });

}  // namespace
}  // namespace gtquery::test

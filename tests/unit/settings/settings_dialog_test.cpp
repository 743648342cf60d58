#include "task/settings/settings_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "fixtures/test_application.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "platform/window/kxwin.h"
#include "unit/settings/settings_db.h"

namespace gtquery {
namespace {

using testing::SettingsDb;
using Form = TFrmOpenFundGTQueryConfig;
using namespace std::chrono_literals;

// Runs the dialog on the program side of a pseudo-terminal and plays the user on the other side.
class PtyDialog {
public:
    explicit PtyDialog(int columns = 0) {
        std::string why;
        pty_ = term::PseudoTerminal::Open(&why);
        if (pty_ && columns > 0) pty_->SetSize(columns, 24);
        if (pty_) terminal_ = pty_->OpenProgramSide(&why);
        why_ = why;
    }
    bool Ready() const { return terminal_ != nullptr; }
    const std::string& Why() const { return why_; }

    // Shows the form, waits until it is drawn, types `keys` and answers the modal result (-1 on timeout).
    // `during`, when given, runs on the dialog's thread before the dialog shows.
    int Run(Form& form, const std::string& keys, std::function<void()> during = {}) {
        output_.clear();
        auto result = std::async(std::launch::async, [&] {
            if (during) during();
            return RunDialogOnTerminal(form, *terminal_);
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        const std::string caption = os::GbkToLocale(Form::kCaption);
        bool typed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            output_ += pty_->ReadOutput(20);
            if (!typed && output_.find(caption) != std::string::npos) {
                pty_->Type(keys);
                typed = true;
            }
            if (result.wait_for(0s) == std::future_status::ready) {  // closed, or failed while showing
                output_ += pty_->ReadOutput(0);
                return result.get();
            }
        }
        pty_->Type("\x1b");  // do not leave the dialog running past the test
        result.wait_for(5s);
        return -1;
    }
    const std::string& Output() const { return output_; }

private:
    std::unique_ptr<term::PseudoTerminal> pty_;
    std::unique_ptr<term::Terminal> terminal_;
    std::string why_;
    std::string output_;
};

TEST(SettingsDialogTerminal, KeysThroughAPseudoTerminal) {
    PtyDialog dialog;
    if (!dialog.Ready()) GTEST_SKIP() << "no pseudo-terminal: " << dialog.Why();
    SettingsDb db;
    db.Remember(5);
    const std::string captionLine = os::GbkToLocale("+-- 配置 ");
    const std::string label = os::GbkToLocale(Form::kIntervalLabel);

    {  // letters are discarded, digits kept; the box is left, the check box cleared, OK pressed
        Form form;
        EXPECT_EQ(dialog.Run(form, "a1b2\t \t\r"), Form::mrOk);
        EXPECT_NE(dialog.Output().find(captionLine), std::string::npos);
        EXPECT_NE(dialog.Output().find(label), std::string::npos);
        EXPECT_NE(dialog.Output().find(os::GbkToLocale("[ ] 开启自动交收")), std::string::npos);
        EXPECT_NE(dialog.Output().find(os::GbkToLocale("[ 确认 ]")), std::string::npos);
        EXPECT_NE(dialog.Output().find(os::GbkToLocale("[ 取消 ]")), std::string::npos);
        EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "12");
        EXPECT_EQ(db.Value("5", "GTOutSettle", "openfundgtoutsettle"), "0");
    }
    {  // the stored values are shown; a paste goes in unfiltered and is normalised when the box is left
        Form form;
        EXPECT_EQ(dialog.Run(form, "\x1b[200~0042\x1b[201~\t \t\r"), Form::mrOk);
        EXPECT_EQ(form.IntervalText(), "42");
        EXPECT_TRUE(form.SettleChecked());
        EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "42");
        EXPECT_EQ(db.Value("5", "GTOutSettle", "openfundgtoutsettle"), "-1");
    }
    {  // Cancel writes nothing
        Form form;
        EXPECT_EQ(dialog.Run(form, "99\t \t\t\r"), Form::mrCancel);
        EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "42");
        EXPECT_EQ(db.Value("5", "GTOutSettle", "openfundgtoutsettle"), "-1");
    }
    {  // a refused value shows its message; Enter dismisses it, Escape cancels
        Form form;
        EXPECT_EQ(dialog.Run(form, "3\t\r\x1b"), Form::mrCancel);
        EXPECT_NE(dialog.Output().find(os::GbkToLocale("扫描间隔必须在5到32767之间!")), std::string::npos);
        EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "42");
    }
    EXPECT_EQ(db.Rows().size(), 2u);
}

// The display width of terminal output: escape sequences take none, a double-byte character two columns.
std::vector<int> LineWidths(const std::string& output) {
    std::string gbk = std::regex_replace(output, std::regex("\x1b\\[[0-9;?]*[A-Za-z~]"), "");
    if (os::GbkToLocale("配置") != "配置") gbk = os::Utf8ToGbk(gbk);  // the locale's UTF-8 back to GBK
    gbk = ReplaceAll(gbk, "\r", "");
    std::vector<int> widths;
    size_t start = 0;
    for (;;) {
        const size_t end = gbk.find('\n', start);
        widths.push_back(int((end == std::string::npos ? gbk.size() : end) - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return widths;
}

TEST(SettingsDialogTerminal, DrawsOnTheAlternateScreenWithinANarrowTerminalAndConfirmsASave) {
    PtyDialog dialog(50);
    if (!dialog.Ready()) GTEST_SKIP() << "no pseudo-terminal: " << dialog.Why();
    SettingsDb db;
    db.Remember(5);
    Form form;
    EXPECT_EQ(dialog.Run(form, "45\t \t\r"), Form::mrOk);
    const std::string& out = dialog.Output();
    const size_t on = out.find("\x1b[?1049h");
    const size_t off = out.rfind("\x1b[?1049l");
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(off, std::string::npos);
    const std::string drawn = out.substr(on, off - on);
    EXPECT_NE(drawn.find(os::GbkToLocale("[ 确认 ]")), std::string::npos);
    for (int w : LineWidths(drawn)) EXPECT_LE(w, 50) << drawn;
    // The label, too long for the line of its box here, is wrapped but whole.
    EXPECT_NE(drawn.find(os::GbkToLocale("查询和处理柜台委托")), std::string::npos);
    // Back on the normal screen the save is confirmed.
    EXPECT_NE(out.find(os::GbkToLocale("任务配置已保存：扫描间隔 600 -> 45 秒，自动交收 开启 -> 关闭"), off),
              std::string::npos)
        << out.substr(off);
    EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "45");
}

TEST(SettingsDialogTerminal, AMessageHandledWhileItWaitsCanCancelIt) {
    PtyDialog dialog;
    if (!dialog.Ready()) GTEST_SKIP() << "no pseudo-terminal: " << dialog.Why();
    SettingsDb db;
    db.Remember(5);
    // The application's message processing while the dialog waits for keys.
    testing::TestApplication app(os::ExecutablePath());
    app.onProcessMessages = [] { win::ProcessMessages(); };
    AdoptApplication(&app);
    Form form;
    std::unique_ptr<win::Window> window;
    std::atomic<win::WindowHandle> handle{0};
    std::thread stopper;
    // The stop request reaches the window of the dialog's thread, as WM_TASK_STOP reaches the task window.
    const int result = dialog.Run(form, "77", [&] {
        window = std::make_unique<win::Window>([&](win::MessageId, win::WParam, win::LParam) {
            form.ClickCancel();
            return win::LResult(10);
        });
        handle = window->Handle();
        stopper = std::thread([&] {
            while (!form.Showing()) std::this_thread::sleep_for(5ms);
            win::SendMessage(handle, win::WM_USER + 101);
        });
    });
    stopper.join();
    window.reset();
    AdoptApplication(nullptr);
    EXPECT_EQ(result, Form::mrCancel);
    EXPECT_TRUE(db.Rows().empty());
}

TEST(SettingsDialogTerminal, FailureWhileShowingTravelsOnAndTheFormCanBeShownAgain) {
    PtyDialog dialog;
    if (!dialog.Ready()) GTEST_SKIP() << "no pseudo-terminal: " << dialog.Why();
    SettingsDb db;
    db.Insert("5", "GTOutSettle", "openfundgtoutsettle", "'yes'");
    db.Remember(5);
    Form form;
    EXPECT_THROW(dialog.Run(form, ""), Failure);
    EXPECT_FALSE(form.Showing());
}

TEST(SettingsDialog, HostWithoutATerminalGetsCancelAndALine) {
    SettingsDb db;
    db.Remember(5);
    Form form;
    ::testing::internal::CaptureStderr();
    const int result = ShowModal(form, [](std::string* why) {
        *why = "standard input is not a terminal";
        return std::unique_ptr<term::Terminal>();
    });
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Form::mrCancel);
    EXPECT_NE(line.find("standard input is not a terminal"), std::string::npos) << line;
    EXPECT_TRUE(db.Rows().empty());
}

TEST(SettingsDialog, AFormAlreadyShownCannotBeShownAgain) {
    Form form;
    form.SetShowing(true);
    EXPECT_THROW(ShowModal(form, [](std::string*) { return std::unique_ptr<term::Terminal>(); }), Failure);
}

}  // namespace
}  // namespace gtquery

// The settings dialog as a window (Windows): its controls against the layout, and the form's behaviour
// through window messages, with the dialog running modally on its own thread.
#include "task/settings/settings_dialog_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "fixtures/wait.h"
#include "platform/os/os.h"
#include "unit/settings/settings_db.h"

namespace gtquery {
namespace {

using testing::SettingsDb;
using Form = TFrmOpenFundGTQueryConfig;
namespace inspect = win::inspect;
using namespace std::chrono_literals;

// The dialog running on its own thread; the test finds it and plays the user with window messages.
class RunningDialog {
public:
    // Starts the modal dialog and looks for its window by caption; if none turns up, the handle
    // stays 0 and Shown answers false. The control list is taken once, so its texts are those of
    // the opening moment, and later text has to be read through BoxText. The thread uses the form
    // by reference, so the form must be declared before this object.
    explicit RunningDialog(Form& form) {
        // A deferred launch would not start the dialog while this constructor is looking for it,
        // hence the explicit async policy.
        result_ = std::async(std::launch::async, [&form] { return RunDialogInWindow(form, 0); });
        dialog_ = inspect::FindProcessWindow(os::CurrentProcessId(), Form::kCaption, 20000);
        if (dialog_)
            for (const auto& c : inspect::Controls(dialog_)) controls_.push_back(c);
    }
    // A test that returns early on a failed assertion leaves the dialog open. Escape closes it,
    // because the destructor of a future from std::async blocks until its thread ends and would
    // otherwise wait on an open dialog. After Result has taken the value the future is no longer
    // valid and must not be waited on.
    ~RunningDialog() {
        if (inspect::Exists(dialog_)) inspect::PressKey(Control(settings_ids::kInterval), inspect::kKeyEscape);
        if (result_.valid()) result_.wait_for(20s);
    }
    bool Shown() const { return dialog_ != 0; }
    win::WindowHandle Dialog() const { return dialog_; }
    const std::vector<inspect::ControlInfo>& Controls() const { return controls_; }
    win::WindowHandle Control(int id) const {
        for (const auto& c : controls_)
            if (c.id == id) return c.handle;
        return 0;
    }
    std::string BoxText() const { return inspect::Text(Control(settings_ids::kInterval)); }
    // The modal result once the dialog has closed; -1 when it did not close in time.
    int Result() {
        // get empties the future, so Result must not be called again once it has answered a modal
        // result. An exception from the dialog's thread is rethrown by get, here on the test's
        // thread.
        if (result_.wait_for(20s) != std::future_status::ready) return -1;
        return result_.get();
    }
    // The message box over the dialog: its text; the box is dismissed with its button.
    std::string DismissMessageBox(const std::string& caption) {
        const win::WindowHandle box = inspect::FindProcessWindow(os::CurrentProcessId(), caption, 20000);
        if (!box) return "(no message box)";
        std::string text;
        win::WindowHandle button = 0;
        for (const auto& c : inspect::Controls(box)) {
            // Skips a Static without text, such as the one holding an icon, and keeps the last one
            // that has text.
            if (c.className == "Static" && !c.text.empty()) text = c.text;
            if (c.className == "Button" && !button) button = c.handle;
        }
        inspect::Click(button);
        // The box must be gone before the test goes on, or the next search for the same caption
        // could find this one again.
        testing::WaitUntil([&] { return !inspect::Exists(box); });
        return text;
    }

private:
    std::future<int> result_;
    win::WindowHandle dialog_ = 0;
    std::vector<inspect::ControlInfo> controls_;
};

// The database belongs to the fixture, so it outlives the Form and RunningDialog that a test body
// declares, and with them the dialog's thread.
class SettingsDialogWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the test body is then not run.
        if (!win::HasWindowStation()) GTEST_SKIP() << "no window station";
        db_.Remember(5);
    }
    SettingsDb db_;
};

TEST_F(SettingsDialogWindow, ControlsAreLaidOutAsTheDialogsTableInTabOrder) {
    // 300 differs from the default of 600, so the box and the up-down position below can only have
    // it from the table.
    db_.Insert("5", "QueryTime", "openfundgtQueryTime", "'300'");
    Form form;
    RunningDialog d(form);
    ASSERT_TRUE(d.Shown());
    // The class name Windows gives to its standard dialogs.
    EXPECT_EQ(inspect::ClassName(d.Dialog()), "#32770");
    EXPECT_EQ(inspect::Text(d.Dialog()), "配置");
    EXPECT_EQ(inspect::ClientRect(d.Dialog()), (win::Rect{0, 0, 437, 130}));
    EXPECT_TRUE(inspect::HasStyle(d.Dialog(), 0x00C00000L /* WS_CAPTION */));

    struct Expected {
        std::string cls, text;
        win::Rect rect;
        bool onDialog;  // else on a panel
    };
    // Each rectangle is left, top, width and height relative to the control's parent. The box
    // starts at 288 and is 97 wide, so the up-down control joins it at 385; the buttons at top 8
    // sit on the panel that starts at 89, which puts them at 97 in the dialog.
    const std::vector<Expected> table = {
        {"KxPanel", "", {0, 0, 437, 89}, true},
        {"Static", "查询和处理柜台委托,成交数据扫描间隔(秒):", {43, 24, 240, 12}, false},
        {"Edit", "300", {288, 20, 97, 20}, false},
        {"msctls_updown32", "", {385, 20, 16, 20}, false},
        {"Button", "开启自动交收", {43, 48, 97, 17}, false},
        {"KxPanel", "", {0, 89, 437, 41}, true},
        {"Button", "确认", {241, 8, 75, 25}, false},
        {"Button", "取消", {338, 8, 75, 25}, false},
    };
    // An assertion rather than an expectation, because the loop indexes both lists with the same
    // i.
    ASSERT_EQ(d.Controls().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& c = d.Controls()[i];
        SCOPED_TRACE(table[i].cls + " " + table[i].text);
        EXPECT_EQ(c.className, table[i].cls);
        EXPECT_EQ(c.text, table[i].text);
        EXPECT_EQ(c.rect, table[i].rect);
        EXPECT_EQ(c.parent == d.Dialog(), table[i].onDialog);
    }
    // The tab stops: the box, the check box, then the two buttons.
    for (int id : {settings_ids::kInterval, settings_ids::kSettle, settings_ids::kOk, settings_ids::kCancel})
        EXPECT_TRUE(inspect::HasStyle(d.Control(id), 0x00010000L /* WS_TABSTOP */)) << id;
    int minValue = 0, maxValue = 0, position = 0;
    inspect::UpDownState(d.Control(settings_ids::kUpDown), minValue, maxValue, position);
    EXPECT_EQ(minValue, 5);
    EXPECT_EQ(maxValue, 32767);
    EXPECT_EQ(position, 300);  // it follows its box
    // Without this style the arrows stop at 5 and 32767 instead of jumping to the other end.
    EXPECT_FALSE(inspect::HasStyle(d.Control(settings_ids::kUpDown), 0x0001 /* UDS_WRAP */));
    inspect::PressKey(d.Control(settings_ids::kInterval), inspect::kKeyEscape);
    EXPECT_EQ(d.Result(), Form::mrCancel);
}

TEST_F(SettingsDialogWindow, KeysAreFilteredTheBoxIsNormalisedOnLeavingAndOkSavesWithResult1) {
    Form form;
    RunningDialog d(form);
    ASSERT_TRUE(d.Shown());
    const win::WindowHandle box = d.Control(settings_ids::kInterval);
    inspect::TypeText(box, "0a0b42");  // the selected text is replaced, letters are discarded
    // The dialog handles the keys on its own thread, so the test has to wait for the text before
    // it goes on. The leading zeros survive typing and go only when Tab takes the focus out of the
    // box.
    ASSERT_TRUE(testing::WaitUntil([&] { return d.BoxText() == "0042"; })) << d.BoxText();
    inspect::PressKey(box, inspect::kKeyTab);
    ASSERT_TRUE(testing::WaitUntil([&] { return d.BoxText() == "42"; })) << d.BoxText();
    // With no row stored the switch opens ticked, from its default of 1, so this one click clears
    // it and 0 is saved.
    inspect::Click(d.Control(settings_ids::kSettle));
    inspect::Click(d.Control(settings_ids::kOk));
    EXPECT_EQ(d.Result(), Form::mrOk);
    EXPECT_EQ(db_.Value("5", "QueryTime", "openfundgtQueryTime"), "42");
    EXPECT_EQ(db_.Value("5", "GTOutSettle", "openfundgtoutsettle"), "0");
}

TEST_F(SettingsDialogWindow, EnterConfirmsAndAtMostFiveCharactersGoIn) {
    Form form;
    RunningDialog d(form);
    ASSERT_TRUE(d.Shown());
    const win::WindowHandle box = d.Control(settings_ids::kInterval);
    inspect::TypeText(box, "1234567");
    ASSERT_TRUE(testing::WaitUntil([&] { return d.BoxText() == "12345"; })) << d.BoxText();
    // Enter is pressed inside the box, so the value is saved without the focus having been moved
    // by Tab first. 12345 lies within 5 to 32767 and is accepted.
    inspect::PressKey(box, inspect::kKeyEnter);
    EXPECT_EQ(d.Result(), Form::mrOk);
    EXPECT_EQ(db_.Value("5", "QueryTime", "openfundgtQueryTime"), "12345");
    EXPECT_EQ(db_.Value("5", "GTOutSettle", "openfundgtoutsettle"), "-1");
}

TEST_F(SettingsDialogWindow, AnEmptiedBoxIsRefusedByOkWithTheBoxsMessageAndEscCancelsWithResult2) {
    db_.Insert("5", "QueryTime", "openfundgtQueryTime", "'300'");
    Form form;
    RunningDialog d(form);
    ASSERT_TRUE(d.Shown());
    const win::WindowHandle box = d.Control(settings_ids::kInterval);
    // One backspace is enough to remove 300 because the text is selected when the dialog opens.
    inspect::TypeText(box, "\b");
    ASSERT_TRUE(testing::WaitUntil([&] { return d.BoxText().empty(); })) << d.BoxText();
    // The empty text counts as 0, which is below 5, so OK shows the message, leaves 0 in the box
    // and does not close the dialog.
    inspect::Click(d.Control(settings_ids::kOk));
    EXPECT_EQ(d.DismissMessageBox("提示"), "扫描间隔必须在5到32767之间!");
    EXPECT_TRUE(inspect::Exists(d.Dialog()));
    EXPECT_EQ(d.BoxText(), "0");
    // A value out of range is refused when the box is left, too.
    inspect::TypeText(box, "4");
    ASSERT_TRUE(testing::WaitUntil([&] { return d.BoxText() == "4"; })) << d.BoxText();
    inspect::PressKey(box, inspect::kKeyTab);
    EXPECT_EQ(d.DismissMessageBox("提示"), "扫描间隔必须在5到32767之间!");
    inspect::PressKey(box, inspect::kKeyEscape);
    EXPECT_EQ(d.Result(), Form::mrCancel);
    // The refused OK must not have saved half of the settings: the interval is the old one and the
    // switch has no row.
    EXPECT_EQ(db_.Value("5", "QueryTime", "openfundgtQueryTime"), "300");
    EXPECT_EQ(db_.Value("5", "GTOutSettle", "openfundgtoutsettle"), "(none)");
}

TEST_F(SettingsDialogWindow, AFailedSaveShowsTheFailureAndKeepsTheDialogOpen) {
    Form form;
    RunningDialog d(form);
    ASSERT_TRUE(d.Shown());
    // Dropped only once the dialog is up, since the settings are read while it is being shown and
    // a missing table would fail there instead of at the save.
    db_.DropTable();
    inspect::Click(d.Control(settings_ids::kOk));
    const std::string failureCaption = os::ExtractFileName(os::ExecutablePath());
    // The failure box is captioned with the program's file name without its extension, so
    // tests.exe would give tests.
    const std::string text = d.DismissMessageBox(failureCaption.substr(0, failureCaption.rfind('.')));
    EXPECT_EQ(text.rfind("[Error]", 0), 0u) << text;
    EXPECT_TRUE(inspect::Exists(d.Dialog()));
    // With the table back, the same open dialog can save. The box was not touched, so the default
    // of 600 is what gets stored.
    db_.CreateTable();
    inspect::Click(d.Control(settings_ids::kOk));
    EXPECT_EQ(d.Result(), Form::mrOk);
    EXPECT_EQ(db_.Value("5", "QueryTime", "openfundgtQueryTime"), "600");
}

TEST_F(SettingsDialogWindow, CancelWritesNothingWithResult2) {
    {
        // The inner block ends the dialog and its thread before the rows are checked.
        Form form;
        RunningDialog d(form);
        ASSERT_TRUE(d.Shown());
        inspect::TypeText(d.Control(settings_ids::kInterval), "77");
        inspect::Click(d.Control(settings_ids::kCancel));
        EXPECT_EQ(d.Result(), Form::mrCancel);
    }
    EXPECT_TRUE(db_.Rows().empty());
}

TEST_F(SettingsDialogWindow, AStoredSwitchThatIsNotBooleanFailsWhileShowing) {
    db_.Insert("5", "GTOutSettle", "openfundgtoutsettle", "'yes'");
    Form form;
    // Called directly on the test's thread: the text yes cannot become a check box state, so the
    // call is left by the exception. Showing must be reset on that way out as well, or the form
    // would count as still shown.
    EXPECT_THROW(RunDialogInWindow(form, 0), Failure);
    EXPECT_FALSE(form.Showing());
}

}  // namespace
}  // namespace gtquery

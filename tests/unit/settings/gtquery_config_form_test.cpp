/*
 * Drives the task settings dialog through calls that stand for keys, clicks and focus changes,
 * then checks the box, the switch, the focus, the message, the modal result and the stored
 * settings. Most cases are rows of one table: a row seeds the database for task 5, shows the form,
 * runs its steps through Apply and compares the end state. Stored values have to be in place
 * before Show, which loads them. Separate tests cover the key filter, the state before Show,
 * failures while loading or saving, and the message texts.
 */
#include "task/settings/gtquery_config_form.h"

#include <gtest/gtest.h>

#include <set>

#include "common/failure.h"
#include "unit/settings/settings_db.h"

namespace gtquery {
namespace {

using testing::SettingsDb;
using Form = TFrmOpenFundGTQueryConfig;
using C = Form::Control;

TEST(ConfigFormKeys, OnlyCopyBackspaceEnterPasteAndDigitsPass) {
    Form form;
    const std::set<int> pass = {3, 8, 13, 22, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (int k = 0; k < 256; ++k) {
        char key = char(k);
        const bool passed = form.IntervalKeyPress(key);
        EXPECT_EQ(passed, pass.count(k) == 1) << k;
        // IntervalKeyPress takes the key by reference and sets a refused one to 0, so the return
        // value and the key must agree. Codes from 128 up may turn negative as char; the same
        // conversion on both sides keeps the comparison right.
        EXPECT_EQ(key, passed ? char(k) : char(0)) << k;
    }
}

// A form not yet shown has loaded nothing, so these are the layout's values; the 600 expected in
// the table below appears only after Show. MaxLength 5 is just enough for the largest value,
// 32767.
TEST(ConfigForm, CreatedWithTheLayoutsInitialValues) {
    Form form;
    EXPECT_EQ(form.IntervalText(), "100");
    EXPECT_TRUE(form.SettleChecked());
    EXPECT_EQ(form.ModalResult(), Form::mrNone);
    EXPECT_EQ(form.Interval().MinValue, 5);
    EXPECT_EQ(form.Interval().MaxValue, 32767);
    EXPECT_EQ(form.Interval().MaxLength, 5u);
    EXPECT_TRUE(form.Interval().AllowEmpty);
}

// One step a user takes in the dialog.
struct Step {
    enum Kind { Type, Paste, Tab, BackTab, Space, Up, Down, Ok, Cancel, Dismiss } kind;
    std::string text = {};
};

struct FormCase {
    // Also becomes the test's name suffix, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;  // (section/key by name, value SQL) for task 5
    std::vector<Step> steps;
    std::string text;  // interval box at the end
    bool ticked;
    C focus;
    bool message;  // a message box is up
    // 0 while the dialog stays open, 1 after an accepted OK, 2 after Cancel.
    int result;
    // An absent row and a stored empty text are different outcomes; the latter is expected as "".
    std::string queryTime;  // stored afterwards, "(none)" when absent
    std::string outSettle;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

void Apply(Form& form, const Step& s) {
    switch (s.kind) {
        // One call per character, so the key filter and the five-character limit act on each: a1b2
        // enters as 12. PasteText gets its text whole and skips the filter, which is how abc can
        // reach the box.
        case Step::Type:
            for (char c : s.text) form.TypeKey(c);
            break;
        case Step::Paste: form.PasteText(s.text); break;
        case Step::Tab: form.FocusNext(); break;
        case Step::BackTab: form.FocusPrevious(); break;
        case Step::Space: form.ToggleSettle(); break;
        // Stepping also repairs the text: 2 is first raised to the minimum 5 and then stepped to
        // 6, while at 32767 a step up changes nothing. With abc in the box it counts from the
        // position, still the layout's 100, and gives 101.
        case Step::Up: form.StepInterval(1); break;
        case Step::Down: form.StepInterval(-1); break;
        case Step::Ok: form.ClickOk(); break;
        case Step::Cancel: form.ClickCancel(); break;
        case Step::Dismiss: form.DismissMessage(); break;
    }
}

// The value is an SQL expression, so text carries its own quotes: '300' stores 300 and '' stores
// an empty string.
const std::pair<std::string, std::string> Q(const std::string& v) { return {"QueryTime", v}; }
const std::pair<std::string, std::string> O(const std::string& v) { return {"GTOutSettle", v}; }
const char* kNone = "(none)";

class ConfigFormTable : public ::testing::TestWithParam<FormCase> {};

TEST_P(ConfigFormTable, Steps) {
    const FormCase& c = GetParam();
    SettingsDb db;
    // Any section other than QueryTime is stored under the switch's key, so a third setting would
    // need a branch here.
    for (const auto& [section, value] : c.stored)
        db.Insert("5", section, section == "QueryTime" ? "openfundgtQueryTime" : "openfundgtoutsettle", value);
    db.Remember(5);
    Form form;
    // Show reads the settings, so the rows have to be in the table by now. With none stored it
    // puts 600 in the box and leaves the switch ticked.
    form.Show();
    for (const auto& s : c.steps) Apply(form, s);
    EXPECT_EQ(form.IntervalText(), c.text);
    EXPECT_EQ(form.SettleChecked(), c.ticked);
    EXPECT_EQ(form.Focus(), c.focus);
    EXPECT_EQ(!form.Message().empty(), c.message) << form.Message();
    EXPECT_EQ(form.ModalResult(), c.result);
    // Read after the steps, so rows without an accepted OK also prove that nothing was written:
    // their stored values must come back as they went in.
    EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), c.queryTime);
    EXPECT_EQ(db.Value("5", "GTOutSettle", "openfundgtoutsettle"), c.outSettle);
}

using S = Step;
// Leaving the box by Tab checks and normalises it (0042 becomes 42); a refused text keeps the
// focus there and raises the message. An empty box may be left and turns into 0, but OK refuses
// that 0 even with the focus already elsewhere, and moves it back to the box. Cancel is not held
// up by a refused value. For the length limit, 123456 stops at 12345, Backspace leaves 1234 and
// only the 7 of the pasted 789 still fits, giving 12347. The switch is stored as -1 for on and 0
// for off.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ConfigFormTable,
    ::testing::Values(
        FormCase{"defaults_shown_ok_stores_them", {}, {{S::Ok}}, "600", true, C::kxbtbtnOK, false, 1, "600", "-1"},
        FormCase{"stored_values_shown", {Q("'300'"), O("'0'")}, {}, "300", false, C::edtInterval, false, 0, "300", "0"},
        FormCase{"minus_one_ticks", {O("'-1'")}, {}, "600", true, C::edtInterval, false, 0, kNone, "-1"},
        FormCase{"empty_stored_interval_keeps_initial_text",
                 {Q("''"), O("'False'")},
                 {},
                 "100",
                 false,
                 C::edtInterval,
                 false,
                 0,
                 "",
                 "False"},
        FormCase{"letters_discarded_digits_replace_selection",
                 {},
                 {{S::Type, "a1b2"}, {S::Ok}},
                 "12",
                 true,
                 C::kxbtbtnOK,
                 false,
                 1,
                 "12",
                 "-1"},
        FormCase{"untick_stores_zero",
                 {},
                 {{S::Tab}, {S::Space}, {S::Tab}, {S::Ok}},
                 "600",
                 false,
                 C::kxbtbtnOK,
                 false,
                 1,
                 "600",
                 "0"},
        FormCase{"paste_is_not_filtered_and_is_normalised_on_leave",
                 {},
                 {{S::Paste, "0042"}, {S::Tab}},
                 "42",
                 true,
                 C::chksettle,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"thousands_separator_normalised",
                 {},
                 {{S::Paste, "1,000"}, {S::Tab}},
                 "1000",
                 true,
                 C::chksettle,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"pasted_letters_refused_on_leave",
                 {},
                 {{S::Paste, "abc"}, {S::Tab}},
                 "abc",
                 true,
                 C::edtInterval,
                 true,
                 0,
                 kNone,
                 kNone},
        FormCase{
            "refused_value_blocks_ok", {}, {{S::Type, "4"}, {S::Ok}}, "4", true, C::edtInterval, true, 0, kNone, kNone},
        FormCase{"refused_then_corrected",
                 {},
                 {{S::Type, "4"}, {S::Tab}, {S::Dismiss}, {S::Type, "5"}, {S::Ok}},
                 "5",
                 true,
                 C::kxbtbtnOK,
                 false,
                 1,
                 "5",
                 "-1"},
        FormCase{"upper_bound_accepted",
                 {},
                 {{S::Type, "32767"}, {S::Ok}},
                 "32767",
                 true,
                 C::kxbtbtnOK,
                 false,
                 1,
                 "32767",
                 "-1"},
        FormCase{"above_upper_bound_refused",
                 {},
                 {{S::Type, "32768"}, {S::BackTab}},
                 "32768",
                 true,
                 C::edtInterval,
                 true,
                 0,
                 kNone,
                 kNone},
        FormCase{"at_most_five_characters_typed_or_pasted",
                 {},
                 {{S::Type, "123456"}, {S::Type, "\b"}, {S::Paste, "789"}},
                 "12347",
                 true,
                 C::edtInterval,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"empty_box_may_be_left_and_reads_zero",
                 {},
                 {{S::Type, "\b"}, {S::Tab}},
                 "0",
                 true,
                 C::chksettle,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"emptied_box_is_refused_by_ok",
                 {},
                 {{S::Type, "\b"}, {S::Ok}},
                 "0",
                 true,
                 C::edtInterval,
                 true,
                 0,
                 kNone,
                 kNone},
        FormCase{"zero_left_in_the_box_is_refused_by_ok",
                 {},
                 {{S::Type, "\b"}, {S::Tab}, {S::Tab}, {S::Ok}},
                 "0",
                 true,
                 C::edtInterval,
                 true,
                 0,
                 kNone,
                 kNone},
        FormCase{"leading_zeros_typed_become_the_value",
                 {},
                 {{S::Type, "00120"}, {S::Tab}},
                 "120",
                 true,
                 C::chksettle,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"copy_and_paste_keys_work",
                 {},
                 {{S::Type, "\x03\b45\x03\b\b\x16\r"}, {S::Tab}},
                 "45",
                 true,
                 C::chksettle,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"tab_cycles_back_to_the_box_and_selects_it",
                 {},
                 {{S::Tab}, {S::Tab}, {S::Tab}, {S::Tab}, {S::Type, "9"}},
                 "9",
                 true,
                 C::edtInterval,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"up_down_steps_the_value",
                 {},
                 {{S::Up}, {S::Up}, {S::Down}, {S::Ok}},
                 "601",
                 true,
                 C::kxbtbtnOK,
                 false,
                 1,
                 "601",
                 "-1"},
        FormCase{"up_down_stops_at_the_upper_bound",
                 {Q("'32767'")},
                 {{S::Up}},
                 "32767",
                 true,
                 C::edtInterval,
                 false,
                 0,
                 "32767",
                 kNone},
        FormCase{"up_down_stops_at_the_lower_bound",
                 {},
                 {{S::Type, "5"}, {S::Down}},
                 "5",
                 true,
                 C::edtInterval,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"up_down_brings_an_out_of_range_text_into_range",
                 {},
                 {{S::Type, "2"}, {S::Up}, {S::Tab}},
                 "6",
                 true,
                 C::chksettle,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"up_down_on_text_that_is_no_number_starts_from_its_position",
                 {},
                 {{S::Paste, "abc"}, {S::Up}},
                 "101",
                 true,
                 C::edtInterval,
                 false,
                 0,
                 kNone,
                 kNone},
        FormCase{"cancel_writes_nothing",
                 {},
                 {{S::Type, "77"}, {S::Tab}, {S::Space}, {S::Cancel}},
                 "77",
                 false,
                 C::chksettle,
                 false,
                 2,
                 kNone,
                 kNone},
        FormCase{"cancel_with_a_refused_value_still_cancels",
                 {Q("'300'")},
                 {{S::Type, "1"}, {S::Cancel}},
                 "1",
                 true,
                 C::edtInterval,
                 false,
                 2,
                 "300",
                 kNone}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(ConfigForm, StoredSwitchThatIsNotBooleanFailsWhileShowing) {
    SettingsDb db;
    db.Insert("5", "GTOutSettle", "openfundgtoutsettle", "'yes'");
    db.Remember(5);
    Form form;
    // The text yes is not taken as a boolean, unlike the -1, 0 and False of the table; Show throws
    // rather than falling back to a default.
    EXPECT_THROW(form.Show(), Failure);
}

TEST(ConfigForm, FailedSaveKeepsTheDialogOpenWithTheMessage) {
    SettingsDb db;
    db.Remember(5);
    Form form;
    form.Show();
    // Dropped only after Show, so loading succeeds and it is the save that fails.
    db.DropTable();
    form.ClickOk();
    EXPECT_EQ(form.ModalResult(), Form::mrNone);
    EXPECT_EQ(form.Message().rfind("[Error]", 0), 0u) << form.Message();
    db.CreateTable();
    form.DismissMessage();
    // The box kept its 600 through the failed save, so a second OK stores it once the table is
    // back.
    form.ClickOk();
    EXPECT_EQ(form.ModalResult(), Form::mrOk);
    EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "600");
}

TEST(ConfigForm, OkRefusesAnOutOfRangeValueWithTheBoxsMessageAndConfirmsASave) {
    SettingsDb db;
    db.Insert("5", "QueryTime", "openfundgtQueryTime", "'300'");
    db.Remember(5);
    Form form;
    form.Show();
    form.SetIntervalText("");
    form.ClickOk();
    EXPECT_EQ(form.Message(), "扫描间隔必须在5到32767之间!");
    EXPECT_EQ(form.ModalResult(), Form::mrNone);
    // A refused OK must neither report a save nor touch the stored 300.
    EXPECT_TRUE(form.SavedReport().empty());
    EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "300");
    form.DismissMessage();
    form.SetIntervalText("45");
    form.SetFocus(C::chksettle);
    form.ToggleSettle();
    form.ClickOk();
    EXPECT_EQ(form.ModalResult(), Form::mrOk);
    EXPECT_EQ(db.Value("5", "QueryTime", "openfundgtQueryTime"), "45");
    // The report pairs what was loaded with what was saved: 300, not the empty text of the refused
    // try, and 45. The switch had no stored row, so its old state is the ticked default, which
    // ToggleSettle turned off.
    EXPECT_EQ(form.SavedReport(), "任务配置已保存：扫描间隔 300 -> 45 秒，自动交收 开启 -> 关闭");
}

TEST(ConfigForm, RefusalMessagesNameTheField) {
    SettingsDb db;
    db.Remember(5);
    Form form;
    form.Show();
    for (const char* bad : {"4", "abc", "40000"}) {
        form.SetIntervalText(bad);
        EXPECT_FALSE(form.LeaveInterval()) << bad;
        EXPECT_EQ(form.Message().rfind("扫描间隔", 0), 0u) << form.Message();
        // Clears the message so that the next round's check sees its own.
        form.DismissMessage();
    }
    form.SetIntervalText("123456");  // a stored text longer than the box allows
    // SetIntervalText keeps all six characters. Cut to the box's five, the text would be 12345,
    // which is in range, and leaving would succeed.
    EXPECT_FALSE(form.LeaveInterval());
}

}  // namespace
}  // namespace gtquery

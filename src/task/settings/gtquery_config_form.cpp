/*
 * Keeps the settings dialog's state and rules apart from the view that draws it. Show copies the
 * stored settings into the controls; keys, pastes and steps then edit the interval box, and moving
 * the focus out of it validates the text. ClickOk checks the range once more and saves. The loaded
 * record is left unchanged by a save, so the confirmation line can set old values against new
 * ones.
 */
#include "task/settings/gtquery_config_form.h"

#include <algorithm>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "common/failure.h"
#include "log/task_log.h"

namespace gtquery {

TFrmOpenFundGTQueryConfig::TFrmOpenFundGTQueryConfig() : config_(std::make_unique<RGTQueryConfig>()) {
    edtInterval_.FieldCaption = "扫描间隔";
    edtInterval_.MinValue = 5;
    edtInterval_.MaxValue = 32767;
    edtInterval_.MaxLength = 5;
    // An empty box passes Check and can be left; LeaveInterval then turns it into "0", which
    // ClickOk refuses as below MinValue.
    edtInterval_.AllowEmpty = true;
    edtInterval_.SetText("100");
}

TFrmOpenFundGTQueryConfig::~TFrmOpenFundGTQueryConfig() = default;

void TFrmOpenFundGTQueryConfig::Show() {
    modalResult_ = mrNone;
    DismissMessage();
    LoadGTQueryConfig(*config_);
    // With an empty stored interval the box keeps the text it already had, at first the
    // constructor's "100".
    if (!config_->QueryTime.empty()) edtInterval_.SetText(config_->QueryTime);
    settle_ = StrToBool(config_->OutSettle);
    focus_ = Control::edtInterval;
    edtInterval_.SelectAll();
}

bool TFrmOpenFundGTQueryConfig::IntervalKeyPress(char& key) {
    const bool pass = key == 3 || key == 8 || key == 13 || key == 22 || (key >= '0' && key <= '9');
    if (!pass) key = 0;
    return pass;
}

void TFrmOpenFundGTQueryConfig::TypeKey(char key) {
    // The filter zeroes only this by-value copy, so the caller's key is untouched.
    if (!IntervalKeyPress(key)) return;
    switch (key) {
        case 8: edtInterval_.Backspace(); break;
        // Copy takes the whole text whether or not it is selected, into the form's own clipboard.
        case 3: clipboard_ = edtInterval_.Text(); break;
        case 22: edtInterval_.Paste(clipboard_); break;
        case 13: break;  // a single-line box does nothing with Enter
        default: edtInterval_.InsertChar(key); break;
    }
}

void TFrmOpenFundGTQueryConfig::StepInterval(int delta) {
    constexpr int64_t kMin = 5, kMax = 32767;
    int64_t value = TryStrToInt64(ReplaceAll(edtInterval_.Text(), ",", "")).value_or(udPosition_);
    // Clamping before the step keeps the addition far from 64-bit overflow and makes an
    // out-of-range text start at the nearest limit: "0" stepped by 1 gives 5, then 6. The second
    // clamp stops at the limits without wrapping.
    value = std::clamp<int64_t>(value, kMin, kMax);
    value = std::clamp<int64_t>(value + delta, kMin, kMax);
    udPosition_ = value;
    edtInterval_.SetText(std::to_string(value));
}

void TFrmOpenFundGTQueryConfig::PasteText(const std::string& text) { edtInterval_.Paste(text); }

bool TFrmOpenFundGTQueryConfig::LeaveInterval() {
    if (auto refused = edtInterval_.Check()) {
        message_ = *refused;
        messageIsFailure_ = false;
        focus_ = Control::edtInterval;
        edtInterval_.SelectAll();
        return false;
    }
    // Later readers see a plain decimal: "007" becomes "7" and "1,200" becomes "1200".
    edtInterval_.SetText(std::to_string(IntervalValue(edtInterval_.Text())));
    return true;
}

bool TFrmOpenFundGTQueryConfig::SetFocus(Control control) {
    // Staying on the same control skips validation, so ClickOk cannot rely on this call alone to
    // check the text.
    if (control == focus_) return true;
    if (focus_ == Control::edtInterval && !LeaveInterval()) return false;
    focus_ = control;
    if (control == Control::edtInterval) edtInterval_.SelectAll();
    return true;
}

bool TFrmOpenFundGTQueryConfig::FocusNext() {
    // Each move goes through SetFocus, so leaving the interval box can be refused here too; the
    // focus then stays and the answer is false.
    switch (focus_) {
        case Control::edtInterval: return SetFocus(Control::chksettle);
        case Control::chksettle: return SetFocus(Control::kxbtbtnOK);
        case Control::kxbtbtnOK: return SetFocus(Control::kxbtbtnCancel);
        case Control::kxbtbtnCancel: return SetFocus(Control::edtInterval);
    }
    return false;
}

bool TFrmOpenFundGTQueryConfig::FocusPrevious() {
    switch (focus_) {
        case Control::edtInterval: return SetFocus(Control::kxbtbtnCancel);
        case Control::chksettle: return SetFocus(Control::edtInterval);
        case Control::kxbtbtnOK: return SetFocus(Control::chksettle);
        case Control::kxbtbtnCancel: return SetFocus(Control::kxbtbtnOK);
    }
    return false;
}

void TFrmOpenFundGTQueryConfig::ClickOk() {
    // Clicking the button takes the focus first, so the interval box is left (and checked) before saving.
    if (!SetFocus(Control::kxbtbtnOK)) return;
    // The box may be left empty, which reads as 0: a scan loop that never waits. Only a value the box's
    // range accepts is saved.
    if (auto refused = edtInterval_.CheckRange(IntervalValue(edtInterval_.Text()))) {
        message_ = *refused;
        messageIsFailure_ = false;
        focus_ = Control::edtInterval;
        edtInterval_.SelectAll();
        return;
    }
    try {
        SaveGTQueryConfig(*this);
        // Set only once the save has returned, so a failed save leaves the result as it was and
        // the dialog open with its message.
        modalResult_ = mrOk;
        ReportSaved();
    } catch (...) {
        message_ = FailureMessage(std::current_exception());
        messageIsFailure_ = true;
    }
}

std::string TFrmOpenFundGTQueryConfig::SavedText() const {
    auto onOff = [](bool on) { return std::string(on ? "开启" : "关闭"); };
    // An old switch text that cannot be read counts as on, so wording the confirmation does not
    // turn a finished save into a failure.
    bool wasOn = true;
    try {
        wasOn = StrToBool(config_->OutSettle);
    } catch (...) {
    }
    // With "600" loaded and "300" in the box, the line reads 600 -> 300.
    const std::string interval = std::to_string(IntervalValue(edtInterval_.Text()));
    return std::string("任务配置已保存：扫描间隔 ") + (config_->QueryTime.empty() ? "(空)" : config_->QueryTime) +
           " -> " + interval + " 秒，自动交收 " + onOff(wasOn) + " -> " + onOff(settle_);
}

void TFrmOpenFundGTQueryConfig::ReportSaved() {
    saved_ = SavedText();
    LogTask(0, saved_);
}

void TFrmOpenFundGTQueryConfig::ClickCancel() { modalResult_ = mrCancel; }

}  // namespace gtquery

#pragma once
// The settings dialog's form: its controls' state and its events, without any toolkit. A view (the
// terminal view in settings_dialog.h) draws it and feeds it keys.
#include <atomic>
#include <memory>
#include <string>

#include "task/settings/gtquery_config.h"
#include "task/settings/kx_edit.h"

namespace gtquery {

class TFrmOpenFundGTQueryConfig {
public:
    enum class Control { edtInterval, chksettle, kxbtbtnOK, kxbtbtnCancel };
    static constexpr int mrNone = 0;
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    static constexpr const char* kCaption = "配置";
    static constexpr const char* kIntervalLabel = "查询和处理柜台委托,成交数据扫描间隔(秒):";
    static constexpr const char* kSettleCaption = "开启自动交收";
    static constexpr const char* kOkCaption = "确认";
    static constexpr const char* kCancelCaption = "取消";
    static constexpr int kClientWidth = 437;
    static constexpr int kClientHeight = 130;

    TFrmOpenFundGTQueryConfig();   // the form's record is allocated here
    ~TFrmOpenFundGTQueryConfig();  // and freed here

    // Shown: loads the settings into the form's record and the controls. A stored switch that is not a
    // Boolean text fails here (the dialog then closes through its caller's failure path).
    void Show();

    // ---- events of edtInterval
    // The key filter: 3 (copy), 8 (backspace), 13 (Enter), 22 (paste) and the digits pass; any other key is
    // set to 0 (discarded). Answers whether the key passed.
    bool IntervalKeyPress(char& key);
    // A key typed while edtInterval has the focus: filtered, then applied to the box.
    void TypeKey(char key);
    // Text pasted from outside (the terminal's paste): not filtered by the key handler.
    void PasteText(const std::string& text);
    // Leaving edtInterval: the box's own check, then the text becomes the decimal form of its value.
    // A refused text keeps the focus in the box and sets Message(); answers whether the box was left.
    bool LeaveInterval();

    // udInterval (attached to edtInterval, 5 to 32767, no wrap): steps the box's value by delta. The
    // value is read from the box's text; a text that is not a number starts from the control's position.
    void StepInterval(int delta);

    // ---- focus (Tab order edtInterval, chksettle, kxbtbtnOK, kxbtbtnCancel)
    Control Focus() const { return focus_; }
    // Moving away from edtInterval goes through LeaveInterval; false when it refused.
    bool SetFocus(Control control);
    bool FocusNext();
    bool FocusPrevious();

    // ---- check box and buttons
    void ToggleSettle() { settle_ = !settle_; }
    // Saves, then closes with mrOk and writes what changed to the task log (level 0). A value outside the
    // box's range (an emptied box reads as 0) or a failed save leaves it open with Message() set.
    void ClickOk();
    void ClickCancel();  // closes with mrCancel, writes nothing

    // ---- state for the view
    const TKxEdit& Interval() const { return edtInterval_; }
    const std::string& IntervalText() const { return edtInterval_.Text(); }
    void SetIntervalText(const std::string& text) { edtInterval_.SetText(text); }
    bool SettleChecked() const { return settle_; }
    void SetSettleChecked(bool checked) { settle_ = checked; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }
    // A message box the view shows until the user dismisses it.
    const std::string& Message() const { return message_; }
    // Whether the message reports a failure (a failed save) rather than a refused input.
    bool MessageIsFailure() const { return messageIsFailure_; }
    void DismissMessage() {
        message_.clear();
        messageIsFailure_ = false;
    }
    const RGTQueryConfig& Config() const { return *config_; }
    // After a successful save: the line that confirms it (also written to the task log).
    const std::string& SavedReport() const { return saved_; }
    // Set by a view while the form is shown modally.
    bool Showing() const { return showing_; }
    void SetShowing(bool showing) { showing_ = showing; }

private:
    std::string SavedText() const;
    void ReportSaved();

    std::unique_ptr<RGTQueryConfig> config_;
    TKxEdit edtInterval_;
    int64_t udPosition_ = 100;
    bool settle_ = true;
    Control focus_ = Control::edtInterval;
    int modalResult_ = mrNone;
    std::string message_;
    bool messageIsFailure_ = false;
    std::string clipboard_;
    std::string saved_;
    // Read by other threads that wait for the dialog to show (a stop request's sender).
    std::atomic<bool> showing_{false};
};

}  // namespace gtquery

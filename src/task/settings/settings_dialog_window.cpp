/*
 * Runs the form in a modal dialog window: SettingsDialogLayout describes the controls, and
 * WindowView answers the window's events by calling the form. Edits reach the form through
 * TextChanged, and the form's text is written back when the window is shown, when the box is left
 * and after a refused or failed action. The form decides whether focus may move and whether OK
 * succeeds. RunDialogInWindow marks the form shown for the length of the run and stores the
 * window's result in it.
 */
#include "task/settings/settings_dialog_window.h"

#include "common/failure.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

using Form = TFrmOpenFundGTQueryConfig;
using win::ControlKind;
using win::ControlLayout;
namespace ids = settings_ids;

int IdOf(Form::Control c) {
    switch (c) {
        case Form::Control::edtInterval: return ids::kInterval;
        case Form::Control::chksettle: return ids::kSettle;
        case Form::Control::kxbtbtnOK: return ids::kOk;
        case Form::Control::kxbtbtnCancel: return ids::kCancel;
    }
    // Reached only by a value outside the enumeration; the interval box then gets the focus.
    return ids::kInterval;
}

// The reverse of IdOf. On false c is left unassigned, so test the answer before using it; the
// panels, the label and the up-down control have no counterpart in the form.
bool ControlOf(int id, Form::Control& c) {
    switch (id) {
        case ids::kInterval: c = Form::Control::edtInterval; return true;
        case ids::kSettle: c = Form::Control::chksettle; return true;
        case ids::kOk: c = Form::Control::kxbtbtnOK; return true;
        case ids::kCancel: c = Form::Control::kxbtbtnCancel; return true;
        default: return false;
    }
}

// The window's side of the form: the window keeps the box's text while the user edits it and tells
// the form; the form decides on keys, on leaving the box and on the buttons.
class WindowView final : public win::DialogEvents {
public:
    explicit WindowView(Form& form) : form_(form) {}

    void Shown(win::DialogWindow& d) override {
        dialog_ = &d;
        // The form loads first, because the two lines below copy its values over the layout's
        // starting ones.
        form_.Show();
        d.SetText(ids::kInterval, form_.IntervalText());
        d.SetChecked(ids::kSettle, form_.SettleChecked());
    }

    bool KeyPress(int, char& key) override { return form_.IntervalKeyPress(key); }

    void TextChanged(int id, const std::string& text) override {
        if (id == ids::kInterval) form_.SetIntervalText(text);
    }

    bool FocusMoving(int from, int to) override {
        Form::Control target;
        // A target the form does not know is let through without asking it, so the form's focus
        // stays where it was.
        if (!ControlOf(to, target)) return true;
        const bool leavingBox = from == ids::kInterval && to != ids::kInterval;
        if (!form_.SetFocus(target)) return false;
        // Copied only after the form accepted the move, since a refused text must stay as typed.
        // Before Shown has run there is no window to write to.
        if (leavingBox && dialog_) dialog_->SetText(ids::kInterval, form_.IntervalText());  // normalised
        return true;
    }

    void FocusRefused(int, win::DialogWindow& d) override { ShowPending(d); }

    void Clicked(int id, win::DialogWindow& d) override {
        switch (id) {
            case ids::kSettle: form_.SetSettleChecked(d.Checked(ids::kSettle)); break;
            case ids::kOk:
                form_.ClickOk();
                // The window closes only on a successful OK. Otherwise it stays open, the form's
                // message is shown and the focus goes where the form wants it.
                if (form_.ModalResult() == Form::mrOk)
                    d.Close(Form::mrOk);
                else
                    ShowPending(d);
                break;
            case ids::kCancel:
                form_.ClickCancel();
                d.Close(Form::mrCancel);
                break;
            default: break;
        }
    }

private:
    // The form's message box, if any, then the focus where the form has it.
    void ShowPending(win::DialogWindow& d) {
        if (!form_.Message().empty()) {
            // Text and kind are copied before DismissMessage, which ends the form's message.
            // Dismissing before the box opens means events arriving while it is up find no message
            // pending.
            const std::string text = form_.Message();
            const bool failure = form_.MessageIsFailure();
            form_.DismissMessage();
            d.ShowMessage(text, failure);
        }
        d.SetText(ids::kInterval, form_.IntervalText());
        d.Focus(IdOf(form_.Focus()));
    }

    Form& form_;
    // Not owned. Kept from Shown because FocusMoving is not given the window.
    win::DialogWindow* dialog_ = nullptr;
};

std::string ApplicationTitle() {
    std::string name = os::ExtractFileName(Application().ExeName());
    // Cuts the last extension only: "a.b.exe" becomes "a.b", and a name without a dot stays whole.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

win::DialogLayout SettingsDialogLayout(win::WindowHandle owner, win::WindowHandle centreOn) {
    win::DialogLayout s;
    s.caption = Form::kCaption;
    s.clientWidth = Form::kClientWidth;
    s.clientHeight = Form::kClientHeight;
    s.fontName = "宋体";
    s.fontPoints = 9;
    s.fontCharset = 134;  // GB2312
    s.owner = owner;
    s.centreOn = centreOn;
    s.failureCaption = ApplicationTitle();
    // The height of the button panel: a button at top 8 and 25 high leaves 8 below it. The client
    // panel gets the rest, so the two meet without a gap.
    constexpr int kBottomHeight = 41;
    auto add = [&](ControlLayout c) { s.controls.push_back(std::move(c)); };
    ControlLayout bottom;
    bottom.id = ids::kBottomPanel;
    bottom.kind = ControlKind::Panel;
    bottom.align = ControlLayout::Align::Bottom;
    bottom.rect = {0, Form::kClientHeight - kBottomHeight, Form::kClientWidth, kBottomHeight};
    ControlLayout client;
    client.id = ids::kClientPanel;
    client.kind = ControlKind::Panel;
    client.align = ControlLayout::Align::Client;
    client.rect = {0, 0, Form::kClientWidth, Form::kClientHeight - kBottomHeight};
    // The panels go in ahead of the controls that name them as parent.
    add(client);
    add(bottom);
    ControlLayout label;
    label.id = ids::kIntervalLabel;
    label.kind = ControlKind::Label;
    label.parent = ids::kClientPanel;
    label.rect = {43, 24, 240, 12};
    label.text = Form::kIntervalLabel;
    add(label);
    ControlLayout edit;
    edit.id = ids::kInterval;
    edit.kind = ControlKind::Edit;
    edit.parent = ids::kClientPanel;
    edit.rect = {288, 20, 97, 20};
    edit.text = "100";
    // Five characters hold the up-down control's largest value, 32767.
    edit.maxLength = 5;
    add(edit);
    ControlLayout updown;
    updown.id = ids::kUpDown;
    updown.kind = ControlKind::UpDown;
    updown.parent = ids::kClientPanel;
    // Starts at 385, the right edge of the edit box (288 + 97), so the two touch.
    updown.rect = {385, 20, 16, 20};
    updown.buddy = ids::kInterval;
    updown.minValue = 5;
    updown.maxValue = 32767;
    updown.position = 100;
    updown.wrap = false;
    add(updown);
    ControlLayout settle;
    settle.id = ids::kSettle;
    settle.kind = ControlKind::CheckBox;
    settle.parent = ids::kClientPanel;
    settle.rect = {43, 48, 97, 17};
    settle.text = Form::kSettleCaption;
    settle.checked = true;
    add(settle);
    ControlLayout ok;
    ok.id = ids::kOk;
    ok.kind = ControlKind::Button;
    ok.parent = ids::kBottomPanel;
    ok.rect = {241, 8, 75, 25};
    ok.text = Form::kOkCaption;
    ok.anchorRightBottom = true;
    add(ok);
    // Copied from OK, so kind, parent and anchoring carry over; a change to those above applies to
    // both buttons.
    ControlLayout cancel = ok;
    cancel.id = ids::kCancel;
    cancel.rect = {338, 8, 75, 25};
    cancel.text = Form::kCancelCaption;
    add(cancel);
    return s;
}

int RunDialogInWindow(TFrmOpenFundGTQueryConfig& form, win::WindowHandle owner) {
    if (form.Showing()) throw Failure("Cannot make a visible window modal");
    form.SetShowing(true);
    // Clears the mark on every way out, including a failure while the layout is built or the
    // dialog runs. It is declared after the check, so a refused call leaves the running dialog's
    // mark alone.
    struct Hidden {
        Form& f;
        ~Hidden() { f.SetShowing(false); }
    } hidden{form};
    const win::DialogLayout layout = SettingsDialogLayout(owner, Application().MainWindow());
    WindowView view(form);
    const int result = win::RunModalDialog(layout, view);
    // Brings the form in line with the window's result, whichever way the dialog ended.
    form.SetModalResult(result);
    return result;
}

}  // namespace gtquery

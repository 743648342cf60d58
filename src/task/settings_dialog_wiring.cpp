// The production settings dialog: the settings form in a dialog window, or on the host's terminal.
#include "platform/os/os.h"
#include "platform/window/dialog_window.h"
#include "task/settings/gtquery_config_form.h"
#include "task/settings/settings_dialog.h"
#include "task/settings/settings_dialog_window.h"
#include "task/settings_dialog_host.h"

namespace gtquery {

namespace {

// The host asks for the terminal view through its environment; a process without a window station
// (Linux, a service) has only the terminal.
bool UseWindow() {
    if (!win::HasWindowStation()) return false;
    const auto asked = os::GetEnv("GTQUERY_SETTINGS_DIALOG");
    return !asked || *asked != "terminal";
}

class SettingsDialog final : public ISettingsDialog {
public:
    void SetParentWindow(WindowHandle parent) override { parent_ = parent; }
    int ShowModal() override {
        inWindow_ = UseWindow();
        if (inWindow_) return RunDialogInWindow(form_, parent_);
        return gtquery::ShowModal(form_);
    }
    void Cancel() override {
        if (!form_.Showing()) return;
        if (inWindow_)
            win::CloseModalDialogs(TFrmOpenFundGTQueryConfig::mrCancel);
        else
            form_.ClickCancel();
    }

private:
    TFrmOpenFundGTQueryConfig form_;
    WindowHandle parent_ = 0;
    bool inWindow_ = false;
};

}  // namespace

std::unique_ptr<ISettingsDialog> CreateSettingsDialog() { return std::make_unique<SettingsDialog>(); }

}  // namespace gtquery

// The production settings dialog: the settings form shown on the host's terminal.
#include "task/settings/gtquery_config_form.h"
#include "task/settings/settings_dialog.h"
#include "task/settings_dialog_host.h"

namespace gtquery {

namespace {

class TerminalSettingsDialog final : public ISettingsDialog {
public:
    // A terminal dialog sits on no window; the parent only matters for its enabled state.
    void SetParentWindow(WindowHandle) override {}
    int ShowModal() override { return gtquery::ShowModal(form_); }

private:
    TFrmOpenFundGTQueryConfig form_;
};

}  // namespace

std::unique_ptr<ISettingsDialog> CreateSettingsDialog() { return std::make_unique<TerminalSettingsDialog>(); }

}  // namespace gtquery

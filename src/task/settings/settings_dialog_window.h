#pragma once
// The settings dialog as a window (the production host's view): the form's controls laid out as
// standard controls of a modal dialog, its events fed to the form.
#include "platform/window/dialog_window.h"
#include "task/settings/gtquery_config_form.h"

namespace gtquery {

// Control identifiers of the dialog window.
namespace settings_ids {
constexpr int kClientPanel = 10;
constexpr int kBottomPanel = 11;
constexpr int kIntervalLabel = 12;
constexpr int kInterval = 20;            // edtInterval
constexpr int kUpDown = 21;              // udInterval
constexpr int kSettle = 22;              // chksettle
constexpr int kOk = win::kOkId;          // kxbtbtnOK
constexpr int kCancel = win::kCancelId;  // kxbtbtnCancel
}  // namespace settings_ids

// The dialog's layout: owned by `owner` (0: none), centred on `centreOn`.
win::DialogLayout SettingsDialogLayout(win::WindowHandle owner, win::WindowHandle centreOn);

// Shows the form (its Shown event loads the settings) in a modal dialog window and runs it until it
// closes; answers its modal result (1 after a successful save, 2 after cancel or a stop). A failure
// while showing travels on once the window is gone.
int RunDialogInWindow(TFrmOpenFundGTQueryConfig& form, win::WindowHandle owner);

}  // namespace gtquery

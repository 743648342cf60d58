#pragma once
// How the task window reaches the settings dialog: created on request, shown modally, freed.
#include <functional>
#include <memory>

#include "gtquery/host_application.h"

namespace gtquery {

class ISettingsDialog {
public:
    virtual ~ISettingsDialog() = default;
    // The window the dialog sits on while shown (0: none).
    virtual void SetParentWindow(WindowHandle parent) = 0;
    // Shows the dialog modally; answers its modal result (1 saved, 2 cancelled). Failures travel on.
    virtual int ShowModal() = 0;
    // Closes a dialog that is showing as if cancelled (the task is told to stop); nothing otherwise.
    virtual void Cancel() {}
};

using SettingsDialogFactory = std::function<std::unique_ptr<ISettingsDialog>()>;

// The production dialog: a dialog window where the process has a window station and the host did not
// ask for the terminal (GTQUERY_SETTINGS_DIALOG=terminal); the settings form on the host's terminal otherwise.
std::unique_ptr<ISettingsDialog> CreateSettingsDialog();

}  // namespace gtquery

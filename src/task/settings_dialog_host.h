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
};

using SettingsDialogFactory = std::function<std::unique_ptr<ISettingsDialog>()>;

// The production dialog (the settings form on the host's terminal).
std::unique_ptr<ISettingsDialog> CreateSettingsDialog();

}  // namespace gtquery

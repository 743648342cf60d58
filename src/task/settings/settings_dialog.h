#pragma once
// The settings dialog shown modally on a character terminal: the form's controls drawn as text, keys
// read in raw mode so that the interval box's key filter holds. Tab / Shift+Tab move the focus, Up / Down
// step the interval (its up-down control), space ticks the check box or presses a button, Enter presses
// a button, Escape cancels.
#include <functional>
#include <memory>
#include <string>

#include "platform/terminal/terminal.h"
#include "task/settings/gtquery_config_form.h"

namespace gtquery {

// Shows the form (its Shown event loads the settings) and runs it until it closes; answers its modal
// result (1 after a successful save, 2 after cancel). While waiting for keys it processes the calling
// thread's pending messages. A failure while showing travels on, with the terminal restored.
int RunDialogOnTerminal(TFrmOpenFundGTQueryConfig& form, term::Terminal& terminal);

// The form on the host's terminal. A host without one gets 2 and a line on standard error saying why.
// Showing a form that is already shown fails ("Cannot make a visible window modal").
using TerminalOpener = std::function<std::unique_ptr<term::Terminal>(std::string* why)>;
int ShowModal(TFrmOpenFundGTQueryConfig& form, const TerminalOpener& open = term::OpenHostTerminal);

// Creates the dialog, shows it modally on the host's terminal and frees it: the WM_TASK_CONFIG handler's
// whole work on the dialog. Failures inside the dialog travel on after it is freed.
int ShowSettingsDialog();

}  // namespace gtquery

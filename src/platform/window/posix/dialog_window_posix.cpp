// Where there is no window station (Linux): no dialog window; forms are shown on the terminal.
#include "common/failure.h"
#include "platform/window/dialog_window.h"

namespace gtquery::win {

bool HasWindowStation() { return false; }

int RunModalDialog(const DialogLayout&, DialogEvents&) {
    throw Failure("This process has no interactive window station: no dialog can be shown");
}

void CloseModalDialogs(int) {}

}  // namespace gtquery::win

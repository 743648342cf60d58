#pragma once
// A modal dialog window made of standard controls, laid out in pixels: the desktop side of a form
// whose logic lives elsewhere. On Windows a real dialog (class "#32770") with panels, labels, edit
// boxes, up-down controls, check boxes and push buttons; elsewhere there is no window station and no
// such dialog (HasWindowStation answers false).
//
// The dialog drives its form through DialogEvents and is driven by it through DialogWindow. Texts are
// GBK; the window gets them through the wide API.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/kxwin.h"

namespace gtquery::win {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

enum class ControlKind { Panel, Label, Edit, UpDown, CheckBox, Button };

// Identifiers the dialog gives meaning to: Enter and a click on the button kOkId confirm, Escape,
// the close box and a click on kCancelId cancel.
constexpr int kOkId = 1;
constexpr int kCancelId = 2;

struct ControlLayout {
    int id = 0;
    ControlKind kind = ControlKind::Label;
    int parent = 0;    // id of the panel it sits on; 0: the dialog's client area
    Rect rect;         // in its parent's client area; for a panel see `align`
    std::string text;  // caption (GBK)
    enum class Align { None, Client, Bottom } align = Align::None;  // panels: Bottom keeps rect.height
    bool anchorRightBottom = false;  // keeps its distance to its parent's right and bottom edges
    // Edit
    int maxLength = 0;  // 0: none
    // UpDown, attached to the edit `buddy`
    int buddy = 0;
    int minValue = 0;
    int maxValue = 0;
    int position = 0;
    bool wrap = false;
    // CheckBox
    bool checked = false;
};

struct DialogLayout {
    std::string caption;
    int clientWidth = 0;
    int clientHeight = 0;
    std::string fontName;  // GBK face name
    int fontPoints = 9;
    int fontCharset = 134;                // GB2312_CHARSET
    std::vector<ControlLayout> controls;  // in Tab order
    WindowHandle owner = 0;               // 0: none (a top-level dialog of its own)
    WindowHandle centreOn = 0;            // the window it is centred on; 0 or an empty window: the screen
    std::string failureCaption;           // caption of the box that reports a failure (the application's title)
};

class DialogWindow;

// What the dialog reports to its form. A failure raised by a handler closes the dialog; RunModalDialog
// raises it again once the window is gone.
class DialogEvents {
public:
    virtual ~DialogEvents() = default;
    virtual void Shown(DialogWindow& dialog) = 0;
    // A character typed into an edit box; false discards it.
    virtual bool KeyPress(int id, char& key) = 0;
    virtual void TextChanged(int id, const std::string& text) = 0;
    // The focus moves from control `from` to control `to` (both ids of this dialog); false keeps it in `from`.
    virtual bool FocusMoving(int from, int to) = 0;
    // After FocusMoving kept the focus in `id`, once the system has finished its move: the form shows
    // why and puts the focus back.
    virtual void FocusRefused(int id, DialogWindow& dialog) = 0;
    virtual void Clicked(int id, DialogWindow& dialog) = 0;
};

// The dialog while it runs.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    virtual std::string Text(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    virtual bool Checked(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    // Gives the control the focus (an edit box gets its whole text selected).
    virtual void Focus(int id) = 0;
    // A message box over the dialog, modal: a refused input (warning) or a failure (error).
    virtual void ShowMessage(const std::string& text, bool failure) = 0;
    // Ends the modal run with this result.
    virtual void Close(int result) = 0;
};

// Whether windows can be shown: on Windows when the process has an interactive window station.
bool HasWindowStation();

// Creates the dialog, runs it modally on the calling thread (which keeps handling its other windows'
// messages meanwhile) and destroys it; answers the result given to Close (kCancelId for Escape and the
// close box). Fails where there is no window station.
int RunModalDialog(const DialogLayout& layout, DialogEvents& events);

// Ends the calling thread's running modal dialogs with `result` (a stop request while one is open).
void CloseModalDialogs(int result);

// ---- for tests and tools driving a dialog of another process
namespace inspect {

struct ControlInfo {
    WindowHandle handle = 0;
    int id = 0;
    std::string className;
    std::string text;  // GBK
    Rect rect;         // in its parent's client area
    WindowHandle parent = 0;
};

// The process id of a child started with os::ChildProcess (whose Pid() is its process handle on Windows).
uint32_t ProcessIdOf(int childPid);
// A visible top-level window of the process with this caption (GBK); 0 when none came in timeoutMs.
WindowHandle FindProcessWindow(uint32_t processId, const std::string& caption, int timeoutMs);
// Every descendant control, parents before children, in creation order.
std::vector<ControlInfo> Controls(WindowHandle window);
std::string ClassName(WindowHandle window);
std::string Text(WindowHandle window);
Rect ClientRect(WindowHandle window);
WindowHandle Owner(WindowHandle window);
bool IsEnabled(WindowHandle window);
bool Exists(WindowHandle window);
bool HasStyle(WindowHandle window, uint32_t style);
// Up-down control: range and position.
void UpDownState(WindowHandle updown, int& minValue, int& maxValue, int& position);
// Input as a user gives it, queued for the window's thread.
void TypeText(WindowHandle window, const std::string& ascii);
void PressKey(WindowHandle window, int virtualKey);
void Click(WindowHandle button);
constexpr int kKeyEscape = 0x1B;
constexpr int kKeyEnter = 0x0D;
constexpr int kKeyTab = 0x09;

}  // namespace inspect

}  // namespace gtquery::win

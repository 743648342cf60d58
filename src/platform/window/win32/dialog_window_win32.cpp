// The dialog window on Windows: a modal dialog (DialogBoxIndirectParam with an empty template) whose
// controls are created in pixels when it initialises, on panels of a small window class of their own
// that pass their controls' notifications on to the dialog. The dialog manager gives Tab, Enter and
// Escape their usual meaning; the edit boxes are subclassed for the key filter and the check made when
// the focus leaves them. No exception crosses the system's frames: a handler's failure ends the dialog
// and is raised again when DialogBoxIndirectParam has returned.
#include "platform/window/dialog_window.h"

#include "platform/os/win32/windows_api.h"

#include <commctrl.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "platform/os/win32/win32_text.h"

#undef SendMessage
#undef PostMessage

namespace gtquery::win {

namespace {

using os::win32::Narrow;
using os::win32::Wide;

// Create uses this name for every Panel control, so RegisterPanelClass has to succeed before the
// first control is made; Run checks that before it opens the dialog.
constexpr wchar_t kPanelClass[] = L"KxPanel";
// Posted to the dialog after the focus was kept in an edit box: the refusal is shown once the
// system has finished moving the focus.
constexpr UINT kFocusRefused = WM_APP + 0x3E00;

HWND H(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle W(HWND h) { return reinterpret_cast<WindowHandle>(h); }

// Looks the module up by the address of this function, so the answer is the EXE or DLL that holds
// this code. The reference count is left alone, so the handle is not to be freed.
HINSTANCE ThisModule() {
    HMODULE m = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &m);
    return m;
}

// A panel: the button face with a raised bevel, a control parent for the dialog manager; what its
// controls notify goes on to the dialog.
LRESULT CALLBACK PanelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The notifications go straight to the root window, which is the dialog however deeply panels
    // are nested, and its answer is returned to the control. Without this a button on a panel
    // would click into DefWindowProcW and Command would never hear of it.
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_VSCROLL: return ::SendMessageW(::GetAncestor(h, GA_ROOT), msg, wp, lp);
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(h, &ps);
            RECT rc;
            ::GetClientRect(h, &rc);
            ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
            ::DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT);
            ::EndPaint(h, &ps);
            return 0;
        }
        default: return ::DefWindowProcW(h, msg, wp, lp);
    }
}

// The work is done once per process and the answer kept, a failure included, so a later call does
// not try again. A class that exists already counts as success.
bool RegisterPanelClass() {
    static const bool ok = [] {
        // The up-down class comes from the common controls library and has to be loaded before
        // Create asks for UPDOWN_CLASSW.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&icc);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PanelProc;
        wc.hInstance = ThisModule();
        wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kPanelClass;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return ok;
}

class Dialog;
// The dialogs whose Run is active on this thread, outermost first. Being per thread, the list
// needs no lock, but a dialog can be reached through it only from the thread that runs it.
thread_local std::vector<Dialog*> tOpenDialogs;

// One run of a modal dialog. Run blocks in the system's modal loop; Proc and EditProc turn
// messages into calls of the DialogEvents object, which acts back on the dialog through the
// DialogWindow methods. The layout and the events object are held by reference and must outlive
// the run.
class Dialog final : public DialogWindow {
public:
    Dialog(const DialogLayout& layout, DialogEvents& events) : layout_(layout), events_(events) {}
    // The controls use this font without owning it, so it is deleted here, after the modal call in
    // Run has returned and the windows are gone.
    ~Dialog() override {
        if (font_) ::DeleteObject(font_);
    }

    // Returns the result given to Close. Throws when the class or the dialog cannot be created, or
    // with the first failure of a handler.
    int Run() {
        if (!RegisterPanelClass()) throw Failure("Cannot register the dialog's window classes");
        // An empty template: the header (style, no controls), then no menu, the default class and an
        // empty title; no font. Everything else is made at WM_INITDIALOG.
        DLGTEMPLATE head{};
        head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPCHILDREN;
        head.dwExtendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
        alignas(4) WORD templ[16] = {};
        static_assert(sizeof templ >= 18 + 3 * sizeof(WORD));
        std::memcpy(templ, &head, 18);  // the template's header is 18 bytes, whatever the struct's padding
        // An owner handle that no longer names a window is dropped, and the dialog opens without
        // an owner instead of failing.
        HWND owner = layout_.owner && ::IsWindow(H(layout_.owner)) ? H(layout_.owner) : nullptr;
        // Listed just for the length of the modal call, so that CloseModalDialogs finds the dialog
        // while it is open and no dangling pointer stays behind.
        tOpenDialogs.push_back(this);
        INT_PTR r = ::DialogBoxIndirectParamW(ThisModule(), reinterpret_cast<LPCDLGTEMPLATEW>(templ), owner,
                                              &Dialog::Proc, reinterpret_cast<LPARAM>(this));
        std::erase(tOpenDialogs, this);
        // Fail ends the dialog with -1 too, the same value the system returns when it cannot
        // create one. The stored failure is therefore looked at first, or it would be reported as
        // a creation error.
        if (failure_) std::rethrow_exception(failure_);
        if (r == -1) throw Failure("Cannot create the dialog: " + os::win32::ErrorText(::GetLastError()));
        return int(r);
    }

    // ---- DialogWindow
    std::string Text(int id) const override {
        HWND c = Item(id);
        if (!c) return std::string();
        // One place more for the terminator, then cut to what was really copied: for "12" the
        // length is 2, the buffer 3, and the string ends with 2 characters.
        std::wstring w(size_t(::GetWindowTextLengthW(c)) + 1, L'\0');
        w.resize(size_t(::GetWindowTextW(c, w.data(), int(w.size()))));
        return Narrow(w);
    }
    void SetText(int id, const std::string& text) override {
        if (HWND c = Item(id)) {
            // An edit box sends EN_CHANGE while SetWindowTextW is still running. The flag makes
            // Command ignore it, so TextChanged tells of changes by the user or the up-down, not
            // of those made here.
            settingText_ = true;
            ::SetWindowTextW(c, Wide(text).c_str());
            settingText_ = false;
        }
    }
    bool Checked(int id) const override { return ::IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }
    void SetChecked(int id, bool checked) override {
        if (HWND c = Item(id)) ::SendMessageW(c, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    void Focus(int id) override {
        HWND c = Item(id);
        if (!c) return;
        // Recorded before the focus moves. Leaving then finds that the box being left is no longer
        // focus_, and Entered finds that the new control already is, so a move made by the program
        // is not put to FocusMoving.
        focus_ = id;
        // The dialog manager's own move: the default button follows and an edit box is selected.
        ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
        if (KindOf(id) == ControlKind::Edit) ::SendMessageW(c, EM_SETSEL, 0, -1);
    }
    void ShowMessage(const std::string& text, bool failure) override {
        const std::string caption = failure ? layout_.failureCaption : std::string("提示");
        ::MessageBoxW(hwnd_, Wide(text).c_str(), Wide(caption).c_str(),
                      MB_OK | (failure ? MB_ICONERROR : MB_ICONWARNING));
    }
    void Close(int result) override {
        // EndDialog marks the dialog as ended and returns; the modal loop stops once the running
        // handler has come back, and Run returns the result. Before WM_INITDIALOG there is no
        // window and the call does nothing.
        if (hwnd_) ::EndDialog(hwnd_, result);
    }
    // Closed from outside (a stop request): a message box over the dialog goes first, or the dialog's
    // loop would wait for it.
    void CloseWithMessageBoxes(int result) {
        if (!hwnd_) return;
        ::EnumThreadWindows(::GetCurrentThreadId(), &Dialog::EndOwnedBox, reinterpret_cast<LPARAM>(hwnd_));
        Close(result);
    }

private:
    // A created control with its description. The pointer leads into layout_.controls, so that
    // list must not change while the dialog is open.
    struct Placed {
        const ControlLayout* layout;
        HWND hwnd;
        WNDPROC editProc = nullptr;  // the edit class's own procedure, for a subclassed edit box
    };

    // Searches the record of created controls rather than the dialog's direct children, since a
    // control may sit on a panel. Null for an id not created yet, which Create relies on.
    HWND Item(int id) const {
        for (const auto& p : placed_)
            if (p.layout->id == id) return p.hwnd;
        return nullptr;
    }
    ControlKind KindOf(int id) const {
        for (const auto& p : placed_)
            if (p.layout->id == id) return p.layout->kind;
        // An id without a control counts as a label, so the Enter and Escape clicks that have no
        // button pass by the edit branch in Command.
        return ControlKind::Label;
    }
    const Placed* PlacedOf(HWND h) const {
        for (const auto& p : placed_)
            if (p.hwnd == h) return &p;
        return nullptr;
    }
    // The control a window belongs to (an edit box's parts are the box), 0 when none of this dialog.
    int IdOf(HWND h) const {
        // Climbs from the window to its parents until a created control is found, and stops at the
        // dialog. A null window, such as when the focus leaves for no window at all, gives 0.
        for (; h && h != hwnd_; h = ::GetParent(h))
            if (const Placed* p = PlacedOf(h)) return p->layout->id;
        return 0;
    }

    static BOOL CALLBACK EndOwnedBox(HWND h, LPARAM dialog) {
        wchar_t cls[16] = {};
        ::GetClassNameW(h, cls, int(std::size(cls)));
        // Message boxes share the system's dialog class, so the owner is compared as well: other
        // dialogs of the thread are left to their own entry in tOpenDialogs.
        if (::GetWindow(h, GW_OWNER) == reinterpret_cast<HWND>(dialog) && std::wstring(cls) == L"#32770")
            ::EndDialog(h, IDOK);
        // The enumeration goes on, so several boxes over the same dialog are all ended.
        return TRUE;
    }

    static INT_PTR CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        Dialog* self = msg == WM_INITDIALOG ? reinterpret_cast<Dialog*>(lp)
                                            : reinterpret_cast<Dialog*>(::GetWindowLongPtrW(h, DWLP_USER));
        // Some messages arrive before WM_INITDIALOG, when no object is attached yet; they get the
        // default handling.
        if (!self) return FALSE;
        if (msg == WM_INITDIALOG) {
            // Set before Handle runs, because Initialise and Fail both work on hwnd_.
            self->hwnd_ = h;
            ::SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        }
        try {
            return self->Handle(msg, wp, lp);
        } catch (...) {
            self->Fail(std::current_exception());
            return TRUE;
        }
    }

    void Fail(std::exception_ptr failure) {
        // The first failure is kept; one that follows while the dialog is closing does not replace
        // it.
        if (!failure_) failure_ = failure;
        ::EndDialog(hwnd_, -1);
    }

    INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case WM_INITDIALOG: Initialise(); return FALSE;  // the focus is set already
            case WM_COMMAND: Command(LOWORD(wp), HIWORD(wp)); return TRUE;
            case kFocusRefused: {
                const int id = int(wp);
                // Cleared before the form is told, since Leaving and Entered ignore focus moves
                // while it is set, including those the form makes in FocusRefused.
                refusing_ = false;
                events_.FocusRefused(id, *this);
                return TRUE;
            }
            case WM_SIZE: Layout(LOWORD(lp), HIWORD(lp)); return TRUE;
            default: return FALSE;
        }
    }

    void Command(int id, int code) {
        const ControlKind kind = KindOf(id);
        if (kind == ControlKind::Edit) {
            if (code == EN_CHANGE && !settingText_)
                events_.TextChanged(id, Text(id));
            else if (code == EN_SETFOCUS)
                Entered(id);
            return;
        }
        if (code == BN_SETFOCUS) {
            Entered(id);
            return;
        }
        // Enter and Escape come as clicks of kOkId and kCancelId, also with no such button.
        if (code == BN_CLICKED) events_.Clicked(id, *this);
    }

    // The focus arrived at `id`; a move out of an edit box was already put to its form when it left.
    void Entered(int id) {
        // After a move out of an edit box, Leaving has set focus_ to this id already, so the form
        // is not asked twice. What remains are moves from buttons and check boxes, and a return to
        // the same control, which needs no question.
        if (refusing_ || id == focus_) return;
        if (events_.FocusMoving(focus_, id)) focus_ = id;
    }

    // The edit box loses the focus to `to`: the form may keep it there.
    void Leaving(HWND edit, HWND to) {
        const int from = IdOf(edit);
        const int target = IdOf(to);
        // The last test lets moves made by Focus pass: that method has changed focus_ before the
        // box hears of its loss.
        if (!target || refusing_ || from != focus_) return;  // to a message box, another window, ...
        if (events_.FocusMoving(from, target)) {
            focus_ = target;
            return;
        }
        // The system completes the move regardless, so the next control still reports its focus;
        // this flag makes Entered disregard that report. focus_ stays at the box that was left.
        refusing_ = true;
        ::PostMessageW(hwnd_, kFocusRefused, WPARAM(from), 0);
    }

    static LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
        const Placed* p = self ? self->PlacedOf(h) : nullptr;
        // Without an attached dialog or a record there is no edit procedure to call on, so the
        // message gets the default handling.
        if (!p) return ::DefWindowProcW(h, msg, wp, lp);
        WNDPROC base = p->editProc;
        try {
            if (msg == WM_CHAR) {
                // Only characters the form lets pass reach the box; it sees them as the system's code page.
                const std::string bytes = Narrow(std::wstring(1, wchar_t(wp)));
                // A character that does not come out as exactly one byte becomes 0 and is
                // swallowed without asking the form. Control characters arrive as WM_CHAR too, so
                // KeyPress also decides about backspace (8).
                char key = bytes.size() == 1 ? bytes[0] : char(0);
                if (key == 0 || !self->events_.KeyPress(p->layout->id, key)) return 0;
            } else if (msg == WM_KILLFOCUS) {
                // The box finishes its own handling first, so hiding the caret and the like is
                // done before the form is asked. wParam is the window that receives the focus.
                LRESULT r = ::CallWindowProcW(base, h, msg, wp, lp);
                self->Leaving(h, reinterpret_cast<HWND>(wp));
                return r;
            }
        } catch (...) {
            self->Fail(std::current_exception());
            return 0;
        }
        return ::CallWindowProcW(base, h, msg, wp, lp);
    }

    // The order matters: the font before the controls that take it, the controls before Layout and
    // Shown, and the first focus last, so that an edit box is selected with the text Shown gave
    // it.
    void Initialise() {
        HDC dc = ::GetDC(hwnd_);
        const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
        ::ReleaseDC(hwnd_, dc);
        // Points become pixels at the screen's resolution: 9 points at 96 dpi give 9 * 96 / 72 =
        // 12. The minus sign asks for the height of the characters rather than of the whole line.
        font_ = ::CreateFontW(-::MulDiv(layout_.fontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                              DWORD(layout_.fontCharset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, Wide(layout_.fontName).c_str());
        ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        ::SetWindowTextW(hwnd_, Wide(layout_.caption).c_str());
        // Resizing here sends WM_SIZE before any control exists; Layout returns at once then,
        // which is why it is called again below, after the designed size is set and the controls
        // are made.
        PlaceDialog();
        designedWidth_ = layout_.clientWidth;
        designedHeight_ = layout_.clientHeight;
        for (const auto& c : layout_.controls) Create(c);
        Layout(layout_.clientWidth, layout_.clientHeight);
        events_.Shown(*this);
        for (const auto& c : layout_.controls)
            if (c.kind == ControlKind::Edit || c.kind == ControlKind::CheckBox || c.kind == ControlKind::Button) {
                Focus(c.id);
                break;
            }
    }

    // The client area asked for, centred on the window named (or on the screen's work area).
    void PlaceDialog() {
        // The layout gives the client area, so the frame and caption are added first. The
        // rectangle's left and top become negative, hence the differences for width and height.
        RECT r{0, 0, layout_.clientWidth, layout_.clientHeight};
        ::AdjustWindowRectEx(&r, DWORD(::GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                             DWORD(::GetWindowLongW(hwnd_, GWL_EXSTYLE)));
        const int w = r.right - r.left;
        const int hgt = r.bottom - r.top;
        RECT on{};
        HWND centre = layout_.centreOn ? H(layout_.centreOn) : nullptr;
        // A window that is gone, hidden or without area is no use for centring; the work area of
        // the primary screen takes its place.
        if (!centre || !::IsWindow(centre) || !::IsWindowVisible(centre) || !::GetWindowRect(centre, &on) ||
            on.right - on.left <= 0 || on.bottom - on.top <= 0)
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &on, 0);
        // For a window from 100 to 900 and a dialog 300 wide, x is 100 + (800 - 300) / 2 = 350.
        const int x = on.left + ((on.right - on.left) - w) / 2;
        const int y = on.top + ((on.bottom - on.top) - hgt) / 2;
        ::SetWindowPos(hwnd_, nullptr, x, y, w, hgt, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Controls are made in the order of the layout, which is also the Tab order within a parent. A
    // panel must come before the controls on it, and an edit box before its up-down, because both
    // are looked up among those already created.
    void Create(const ControlLayout& c) {
        const wchar_t* cls = L"Static";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex = 0;
        switch (c.kind) {
            case ControlKind::Panel:
                cls = kPanelClass;
                style |= WS_CLIPSIBLINGS;
                // Lets the dialog manager step into the panel, so that Tab reaches the controls on
                // it.
                ex = WS_EX_CONTROLPARENT;
                break;
            case ControlKind::Label: style |= SS_LEFT | SS_NOPREFIX; break;
            case ControlKind::Edit:
                cls = L"Edit";
                style |= WS_TABSTOP | ES_AUTOHSCROLL;
                ex = WS_EX_CLIENTEDGE;
                break;
            case ControlKind::UpDown:
                cls = UPDOWN_CLASSW;
                // The up-down is no Tab stop: with UDS_ARROWKEYS the arrow keys work from its edit
                // box, and UDS_SETBUDDYINT writes the position there without a thousands
                // separator.
                style |= UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | (c.wrap ? UDS_WRAP : 0);
                break;
            case ControlKind::CheckBox:
                cls = L"Button";
                style |= WS_TABSTOP | BS_AUTOCHECKBOX | BS_NOTIFY;
                break;
            case ControlKind::Button:
                cls = L"Button";
                // BS_NOTIFY is what makes a button send BN_SETFOCUS; without it Entered would not
                // learn that the focus has reached a button or check box.
                style |= WS_TABSTOP | BS_NOTIFY | (c.id == kOkId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
                break;
        }
        HWND parent = c.parent ? Item(c.parent) : hwnd_;
        // Parent 0 means the dialog itself, and so does a parent that has not been created.
        if (!parent) parent = hwnd_;
        HWND h = ::CreateWindowExW(ex, cls, c.kind == ControlKind::UpDown ? L"" : Wide(c.text).c_str(), style,
                                   c.rect.left, c.rect.top, c.rect.width, c.rect.height, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), ThisModule(), nullptr);
        if (!h) throw Failure("Cannot create the dialog's controls: " + os::win32::ErrorText(::GetLastError()));
        ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        // Recorded before the edit box is subclassed, since EditProc finds the box's own procedure
        // through this entry.
        placed_.push_back({&c, h});
        switch (c.kind) {
            case ControlKind::Edit:
                // The limit holds for what the user enters, not for text set by the program; 0
                // leaves the system's own limit in force.
                if (c.maxLength > 0) ::SendMessageW(h, EM_LIMITTEXT, WPARAM(c.maxLength), 0);
                ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
                placed_.back().editProc = reinterpret_cast<WNDPROC>(
                    ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Dialog::EditProc)));
                break;
            case ControlKind::UpDown:
                // Buddy, range, position, in this order: the position is held within the range in
                // force at that moment, and its number is written into the buddy.
                if (HWND buddy = Item(c.buddy)) ::SendMessageW(h, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
                ::SendMessageW(h, UDM_SETRANGE32, WPARAM(c.minValue), LPARAM(c.maxValue));
                ::SendMessageW(h, UDM_SETPOS32, 0, LPARAM(c.position));
                break;
            case ControlKind::CheckBox:
                ::SendMessageW(h, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
                break;
            default: break;
        }
    }

    // Panels aligned to the bottom or to what is left; anchored controls keep their distance to their
    // parent's right and bottom edges.
    void Layout(int width, int height) {
        if (placed_.empty()) return;
        int bottom = height;
        // Bottom panels stack upwards in layout order: with a height of 400 and panels of 40 and
        // 30, the first starts at 360 and the second at 330. The client panel then gets the upper
        // 330.
        for (const auto& p : placed_)
            if (p.layout->kind == ControlKind::Panel && p.layout->align == ControlLayout::Align::Bottom) {
                bottom -= p.layout->rect.height;
                ::MoveWindow(p.hwnd, 0, bottom, width, p.layout->rect.height, TRUE);
            }
        for (const auto& p : placed_)
            if (p.layout->kind == ControlKind::Panel && p.layout->align == ControlLayout::Align::Client)
                ::MoveWindow(p.hwnd, 0, 0, width, bottom, TRUE);
        for (const auto& p : placed_) {
            if (!p.layout->anchorRightBottom) continue;
            // A control designed at left 200 in a width of 300 moves to 220 when the width becomes
            // 320.
            const int dw = width - designedWidth_;
            const int dh = height - designedHeight_;
            ::MoveWindow(p.hwnd, p.layout->rect.left + dw, p.layout->rect.top + dh, p.layout->rect.width,
                         p.layout->rect.height, TRUE);
        }
    }

    const DialogLayout& layout_;
    DialogEvents& events_;
    // Set at WM_INITDIALOG; null until then.
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    std::vector<Placed> placed_;
    std::exception_ptr failure_;
    // Id of the control the form last agreed to, or that Focus chose; 0 before the first focus.
    // During a refused move it differs from the window that really has the focus.
    int focus_ = 0;
    int designedWidth_ = 0;
    int designedHeight_ = 0;
    // True from a refused move until its kFocusRefused message is handled.
    bool refusing_ = false;
    bool settingText_ = false;
};

}  // namespace

// A service usually runs in a window station that is not visible; a dialog opened there would wait
// for an answer nobody can give. A failed query counts as no. The station's handle is not owned
// and must not be closed.
bool HasWindowStation() {
    HWINSTA station = ::GetProcessWindowStation();
    if (!station) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

int RunModalDialog(const DialogLayout& layout, DialogEvents& events) {
    if (!HasWindowStation()) throw Failure("This process has no interactive window station: no dialog can be shown");
    Dialog dialog(layout, events);
    return dialog.Run();
}

// Reaches the dialogs of the calling thread. Ending one does not change the list during the loop:
// an entry goes when its modal call in Run returns. Nested dialogs are all marked, so each loop
// ends as the one above it returns.
void CloseModalDialogs(int result) {
    for (Dialog* d : tOpenDialogs) d->CloseWithMessageBoxes(result);
}

namespace inspect {

namespace {

// Sends WM_GETTEXT because GetWindowTextW does not fetch a control's text from another process. A
// window that hangs or takes longer than 5 seconds gives an empty string, as does one without
// text; at most 1023 characters are read.
std::string WideText(HWND h) {
    wchar_t buf[1024] = {};
    DWORD_PTR n = 0;
    if (!::SendMessageTimeoutW(h, WM_GETTEXT, WPARAM(std::size(buf)), reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                               5000, &n))
        return std::string();
    return Narrow(std::wstring(buf, size_t(n)));
}

struct FindState {
    DWORD pid;
    std::wstring caption;
    HWND found;
};

// Takes the first visible top-level window of the process whose caption is exactly equal, then
// stops the enumeration with FALSE. Captions are compared as read, up to 255 characters.
BOOL CALLBACK FindTop(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<FindState*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid || !::IsWindowVisible(h)) return TRUE;
    wchar_t buf[256] = {};
    ::GetWindowTextW(h, buf, int(std::size(buf)));
    if (s->caption == buf) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

}  // namespace

// The number passed in is the value of a process handle, not an id; the cast through unsigned
// keeps it from being sign-extended to 64 bits.
uint32_t ProcessIdOf(int childPid) {
    return ::GetProcessId(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned>(childPid))));
}

// Looks at once and then about every 20 ms, so even a timeout of 0 gets one search. Returns 0 when
// the time is up.
WindowHandle FindProcessWindow(uint32_t processId, const std::string& caption, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        FindState s{DWORD(processId), Wide(caption), nullptr};
        ::EnumWindows(FindTop, reinterpret_cast<LPARAM>(&s));
        if (s.found) return W(s.found);
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<ControlInfo> Controls(WindowHandle window) {
    // EnumChildWindows also visits the children of children, so controls on panels are in the
    // list, each with its direct parent.
    std::vector<HWND> all;
    ::EnumChildWindows(H(window), CollectChild, reinterpret_cast<LPARAM>(&all));
    std::vector<ControlInfo> out;
    for (HWND h : all) {
        ControlInfo c;
        c.handle = W(h);
        c.id = ::GetDlgCtrlID(h);
        c.className = ClassName(W(h));
        c.text = WideText(h);
        HWND parent = ::GetAncestor(h, GA_PARENT);
        c.parent = W(parent);
        // The screen rectangle is mapped as two points into the parent's client area: a control at
        // 110, 60 on a parent whose client area starts at 100, 50 gets 10, 10.
        RECT r{};
        ::GetWindowRect(h, &r);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        c.rect = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        out.push_back(std::move(c));
    }
    return out;
}

std::string ClassName(WindowHandle window) {
    wchar_t buf[256] = {};
    int n = ::GetClassNameW(H(window), buf, int(std::size(buf)));
    return Narrow(std::wstring(buf, size_t(n > 0 ? n : 0)));
}

std::string Text(WindowHandle window) { return WideText(H(window)); }

Rect ClientRect(WindowHandle window) {
    RECT r{};
    ::GetClientRect(H(window), &r);
    return {0, 0, r.right, r.bottom};
}

WindowHandle Owner(WindowHandle window) { return W(::GetWindow(H(window), GW_OWNER)); }
bool IsEnabled(WindowHandle window) { return ::IsWindowEnabled(H(window)) != FALSE; }
bool Exists(WindowHandle window) { return window && ::IsWindow(H(window)); }
// All the bits asked for must be set: a window with 0x1 does not have style 0x3.
bool HasStyle(WindowHandle window, uint32_t style) {
    return (DWORD(::GetWindowLongW(H(window), GWL_STYLE)) & style) == style;
}

void UpDownState(WindowHandle updown, int& minValue, int& maxValue, int& position) {
    DWORD_PTR range = 0, pos = 0;
    ::SendMessageTimeoutW(H(updown), UDM_GETRANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &range);
    ::SendMessageTimeoutW(H(updown), UDM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
    // Both limits come packed in one value, the maximum in the low word and the minimum in the
    // high one. The cast to short brings the sign back, so 0xFFFF reads as -1. A query that times
    // out leaves zeros.
    maxValue = int(short(LOWORD(range)));
    minValue = int(short(HIWORD(range)));
    position = int(short(LOWORD(pos)));
}

// Posted, so the call returns before the text has arrived; in a dialog's edit box each character
// still goes through the filter in EditProc. The cast keeps a byte above 127 from becoming
// negative.
void TypeText(WindowHandle window, const std::string& ascii) {
    for (char c : ascii) ::PostMessageW(H(window), WM_CHAR, WPARAM(static_cast<unsigned char>(c)), 1);
}

// Posted rather than sent, because the dialog manager acts on keys taken from the queue: a sent
// Tab or Enter would bypass it.
void PressKey(WindowHandle window, int virtualKey) {
    ::PostMessageW(H(window), WM_KEYDOWN, WPARAM(virtualKey), 1);
    ::PostMessageW(H(window), WM_KEYUP, WPARAM(virtualKey), LPARAM(0xC0000001u));
}

// Posted so that the caller is not held up when the click opens a modal box.
void Click(WindowHandle button) { ::PostMessageW(H(button), BM_CLICK, 0, 0); }

}  // namespace inspect

}  // namespace gtquery::win

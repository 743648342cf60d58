// The window and message system on Windows: real windows of one window class, whose window procedure
// calls the handler given at creation. Windows itself provides what the Linux stand-in builds: sends
// between threads that keep handling sends to the blocked thread's own windows, posted queues, quit,
// enabled flag, parents, and a thread's windows ending with it. What the C++ interface adds is carried
// here: a handler's failure travels to the sender; a failure of a posted message goes to the failure
// handler, since no exception may cross the system's window procedure frames. Only between windows of
// this class does a send between threads travel as a private message (which carries the failure); to
// any other window, and for the host contract's messages, it is the system's own send.
#include "platform/window/kxwin.h"

#include "platform/os/win32/windows_api.h"
#include "platform/window/kxwin_internal.h"

#include <memory>

namespace gtquery::win {

namespace {

using win_internal::ReportFailure;

constexpr wchar_t kClassName[] = L"KxWinWindow";
// Private messages of the window class (above the range the task and host use), only ever sent to
// windows of this class: any other window would answer them with 0.
constexpr UINT kCrossThreadCall = WM_APP + 0x3F00;  // lParam: Call*
constexpr UINT kDestroyRequest = WM_APP + 0x3F01;

// The handler is shared so that a call keeps it alive when the handler destroys its own window.
struct WindowData {
    std::shared_ptr<MessageHandler> handler;
};

// A send from another thread: the message and the handler's failure, if any.
struct Call {
    MessageId msg;
    WParam wp;
    LParam lp;
    std::exception_ptr failure;
};

// Failure of a handler run for a same-thread send, handed back to win::SendMessage.
thread_local std::exception_ptr* tSendFailure = nullptr;

WindowData* DataOf(HWND h) { return reinterpret_cast<WindowData*>(::GetWindowLongPtrW(h, GWLP_USERDATA)); }

HWND H(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle W(HWND h) { return reinterpret_cast<WindowHandle>(h); }

LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // The window takes the data over here: from now on WM_NCDESTROY frees it, also when the
        // creation fails after this message.
        auto* owner = static_cast<std::unique_ptr<WindowData>*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner->release()));
        return ::DefWindowProcW(h, msg, wp, lp);
    }
    if (msg == WM_NCDESTROY) {
        std::unique_ptr<WindowData> data(DataOf(h));
        ::SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        return ::DefWindowProcW(h, msg, wp, lp);
    }
    if (msg == kDestroyRequest) {
        ::DestroyWindow(h);
        return 0;
    }
    WindowData* data = DataOf(h);
    const std::shared_ptr<MessageHandler> handler = data ? data->handler : nullptr;
    if (msg == kCrossThreadCall) {
        auto* call = reinterpret_cast<Call*>(lp);
        if (!handler || !*handler) return 0;
        try {
            return (*handler)(call->msg, call->wp, call->lp);
        } catch (...) {
            call->failure = std::current_exception();
            return 0;
        }
    }
    if (!handler || !*handler || msg < WM_USER) return ::DefWindowProcW(h, msg, wp, lp);
    // The handler sees the task's and host's own messages; the system's go to the default procedure.
    std::exception_ptr* sendFailure = tSendFailure;
    tSendFailure = nullptr;  // a nested send sets its own
    LRESULT result = 0;
    try {
        result = (*handler)(msg, wp, lp);
    } catch (...) {
        if (sendFailure && ::InSendMessage() == FALSE) {
            *sendFailure = std::current_exception();
        } else {
            ReportFailure(std::current_exception());
        }
    }
    tSendFailure = sendFailure;
    return result;
}

HINSTANCE ThisModule() {
    HMODULE m = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&WindowProc), &m);
    return m;
}

bool RegisterWindowClass() {
    static const bool ok = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kClassName;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return ok;
}

bool IsOwnThread(HWND h) { return ::GetWindowThreadProcessId(h, nullptr) == ::GetCurrentThreadId(); }

// A window of this class in this process (another program's window answers no window procedure here).
bool IsKxWindow(HWND h) { return ::GetWindowLongPtrW(h, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&WindowProc); }

// Child windows carry WS_CHILD, top-level ones are hidden pop-ups without owner.
void SetChildStyle(HWND h, bool child) {
    LONG_PTR style = ::GetWindowLongPtrW(h, GWL_STYLE);
    style = child ? ((style & ~LONG_PTR(WS_POPUP)) | WS_CHILD) : ((style & ~LONG_PTR(WS_CHILD)) | WS_POPUP);
    ::SetWindowLongPtrW(h, GWL_STYLE, style);
}

}  // namespace

WindowHandle CreateWindow(MessageHandler handler, WindowHandle parent) {
    if (!RegisterWindowClass()) return 0;
    auto data = std::make_unique<WindowData>(WindowData{std::make_shared<MessageHandler>(std::move(handler))});
    const DWORD style = parent ? WS_CHILD : WS_POPUP;
    // `data` is released at WM_NCCREATE; it still holds the data only when creation failed before.
    HWND h = ::CreateWindowExW(0, kClassName, L"", style, 0, 0, 0, 0, H(parent), nullptr, ThisModule(), &data);
    return h ? W(h) : 0;
}

// Windows destroys a window only on its owner thread: from another thread the owner is asked to.
bool DestroyWindow(WindowHandle window) {
    HWND h = H(window);
    if (!window || !::IsWindow(h)) return false;
    if (IsOwnThread(h)) return ::DestroyWindow(h) != 0;
    ::SendMessageW(h, kDestroyRequest, 0, 0);
    return !::IsWindow(h);
}

bool IsWindow(WindowHandle window) { return window && ::IsWindow(H(window)); }

ThreadId WindowThread(WindowHandle window) {
    if (!IsWindow(window)) return 0;
    return ::GetWindowThreadProcessId(H(window), nullptr);
}

LResult SendMessage(WindowHandle window, MessageId msg, WParam wp, LParam lp) {
    HWND h = H(window);
    if (!window || !::IsWindow(h)) return 0;
    if (IsOwnThread(h)) {
        std::exception_ptr failure;
        std::exception_ptr* outer = tSendFailure;
        tSendFailure = &failure;
        LRESULT r = ::SendMessageW(h, msg, wp, lp);
        tSendFailure = outer;
        if (failure) std::rethrow_exception(failure);
        return r;
    }
    if (!IsKxWindow(h)) return ::SendMessageW(h, msg, wp, lp);
    Call call{msg, wp, lp, nullptr};
    LRESULT r = ::SendMessageW(h, kCrossThreadCall, 0, reinterpret_cast<LPARAM>(&call));
    if (call.failure) std::rethrow_exception(call.failure);
    return r;
}

LResult SendContractMessage(WindowHandle window, MessageId msg, WParam wp, LParam lp) {
    if (!window || !::IsWindow(H(window))) return 0;
    return ::SendMessageW(H(window), msg, wp, lp);
}

bool PostMessage(WindowHandle window, MessageId msg, WParam wp, LParam lp) {
    if (!window || !::IsWindow(H(window))) return false;  // a null window would post to the thread
    return ::PostMessageW(H(window), msg, wp, lp) != 0;
}

void ProcessMessages() {
    MSG m;
    bool quit = false;
    int quitCode = 0;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            quit = true;
            quitCode = int(m.wParam);
            continue;
        }
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
    if (quit) ::PostQuitMessage(quitCode);  // the loop that runs this thread still ends
}

bool WaitMessage(uint32_t timeoutMs) {
    MSG m;
    if (::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) return true;
    DWORD r = ::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return r == WAIT_OBJECT_0;
}

int RunMessageLoop() {
    MSG m;
    for (;;) {
        BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
        if (r == 0) return int(m.wParam);
        if (r < 0) return -1;
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
}

void PostQuitMessage(int code) { ::PostQuitMessage(code); }

void PostThreadQuit(ThreadId thread, int code) { ::PostThreadMessageW(DWORD(thread), WM_QUIT, WPARAM(code), 0); }

ThreadId CurrentThread() { return ::GetCurrentThreadId(); }

bool EnableWindow(WindowHandle window, bool enable) {
    if (!IsWindow(window)) return false;
    // The system answers whether the window was disabled before.
    return ::EnableWindow(H(window), enable ? TRUE : FALSE) == 0;
}

bool IsWindowEnabled(WindowHandle window) { return IsWindow(window) && ::IsWindowEnabled(H(window)); }

WindowHandle SetParent(WindowHandle window, WindowHandle parent) {
    if (!IsWindow(window) || (parent && !IsWindow(parent))) return 0;
    HWND h = H(window);
    // A window cannot become a child of itself or of one of its descendants.
    if (parent && (parent == window || ::IsChild(h, H(parent)))) return 0;
    WindowHandle before = GetParent(window);
    if (parent) SetChildStyle(h, true);
    if (!::SetParent(h, H(parent))) return 0;
    if (!parent) SetChildStyle(h, false);
    return before;
}

WindowHandle GetParent(WindowHandle window) {
    if (!IsWindow(window)) return 0;
    HWND h = H(window);
    if (!(::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) return 0;  // a top-level window has none
    return W(::GetAncestor(h, GA_PARENT));
}

}  // namespace gtquery::win

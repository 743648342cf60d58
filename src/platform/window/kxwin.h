#pragma once
// The process-wide window and message system (libkxwin.so), shared by the host and the task library.
//
// A window belongs to the thread that created it and has a handler. A send from the owner thread calls
// the handler at once; a send from any other thread queues the message and blocks until the owner
// handles it, and while it blocks the sending thread keeps handling sends addressed to its own windows,
// so two threads that send to each other do not deadlock. A post queues and returns. Sent messages are
// handled before posted ones.
#include <cstdint>
#include <exception>
#include <functional>

namespace gtquery::win {

using WindowHandle = uintptr_t;  // 0 = none
using MessageId = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
using ThreadId = uint64_t;  // the kernel's thread id

constexpr MessageId WM_USER = 0x400;

using MessageHandler = std::function<LResult(MessageId msg, WParam wp, LParam lp)>;

// Creates a window owned by the calling thread. A parent's destruction destroys its children.
WindowHandle CreateWindow(MessageHandler handler, WindowHandle parent = 0);
// Destroys the window and its children; messages still queued for them are dropped and blocked senders
// answered 0. Any thread may destroy a window.
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
// Owner thread of the window; 0 when there is no such window.
ThreadId WindowThread(WindowHandle window);

// Answers the handler's result, or 0 when the window does not exist or is destroyed before it is handled.
// A failure raised by the handler travels to the sender.
LResult SendMessage(WindowHandle window, MessageId msg, WParam wp = 0, LParam lp = 0);
// A message of the host contract to a window that any program may have made: on Windows the system's
// own send, also across threads, so that a plain window procedure answers it (a failure of one of our
// handlers then goes to the failure handler, since none can travel back through a foreign window);
// elsewhere the same as SendMessage.
LResult SendContractMessage(WindowHandle window, MessageId msg, WParam wp = 0, LParam lp = 0);
// Queues the message for the window's owner; false when there is no such window.
bool PostMessage(WindowHandle window, MessageId msg, WParam wp = 0, LParam lp = 0);

// Handles every message pending for the calling thread, until none is left.
void ProcessMessages();
// Waits until a message is pending for the calling thread or timeoutMs has passed; true when one is.
bool WaitMessage(uint32_t timeoutMs);
// Handles the calling thread's messages until a quit request arrives and nothing else is pending;
// answers the quit code.
int RunMessageLoop();
// Asks the message loop of the calling thread, or of the given thread, to end.
void PostQuitMessage(int code);
void PostThreadQuit(ThreadId thread, int code);
ThreadId CurrentThread();

// A failure raised by the handler of a posted message while a message loop or ProcessMessages runs
// is passed here (the application's handling of failures); the default writes it to standard error.
using FailureHandler = std::function<void(std::exception_ptr)>;
void SetFailureHandler(FailureHandler handler);

// Enabled flag (input is refused by a disabled window; messages still arrive). EnableWindow answers
// whether the window was enabled before.
bool EnableWindow(WindowHandle window, bool enable);
bool IsWindowEnabled(WindowHandle window);

// Parent window; SetParent answers the previous parent (0 also when the window does not exist).
WindowHandle SetParent(WindowHandle window, WindowHandle parent);
WindowHandle GetParent(WindowHandle window);

// A window owned by one object: created in the constructor on the calling thread, destroyed with it.
class Window {
public:
    explicit Window(MessageHandler handler, WindowHandle parent = 0)
        : handle_(CreateWindow(std::move(handler), parent)) {}
    ~Window() { DestroyWindow(handle_); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    WindowHandle Handle() const { return handle_; }

private:
    WindowHandle handle_;
};

}  // namespace gtquery::win

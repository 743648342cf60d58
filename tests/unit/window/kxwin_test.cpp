#include "platform/window/kxwin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/wait.h"

namespace gtquery::win {
namespace {

constexpr MessageId kPing = WM_USER + 1;
constexpr MessageId kRelay = WM_USER + 2;
constexpr auto kDeadline = std::chrono::seconds(30);

// A thread that owns one window and runs its message loop until the fixture ends.
class WindowThreadRunner {
public:
    explicit WindowThreadRunner(MessageHandler handler) {
        std::promise<WindowHandle> created;
        auto handle = created.get_future();
        thread_ = std::thread([&, h = std::move(handler)]() mutable {
            WindowHandle w = CreateWindow(std::move(h));
            threadId_ = CurrentThread();
            created.set_value(w);
            RunMessageLoop();
            DestroyWindow(w);
        });
        window_ = handle.get();
    }
    ~WindowThreadRunner() {
        PostThreadQuit(threadId_, 0);
        thread_.join();
    }
    WindowHandle Window() const { return window_; }
    ThreadId Thread() const { return threadId_; }

private:
    std::thread thread_;
    std::atomic<ThreadId> threadId_{0};
    WindowHandle window_ = 0;
};

TEST(KxWin, SendOnOwnerThreadCallsHandlerAtOnceAndAnswersItsResult) {
    std::vector<MessageId> seen;
    Window w([&](MessageId msg, WParam wp, LParam lp) {
        seen.push_back(msg);
        return LResult(wp + lp);
    });
    EXPECT_EQ(SendMessage(w.Handle(), kPing, 40, 2), 42);
    EXPECT_EQ(seen, std::vector<MessageId>{kPing});
    EXPECT_EQ(SendMessage(0, kPing, 1, 1), 0);
    EXPECT_FALSE(PostMessage(0, kPing));
}

TEST(KxWin, PostQueuesUntilProcessMessagesHandlesEverythingPending) {
    std::vector<WParam> seen;
    Window w([&](MessageId msg, WParam wp, LParam) {
        if (msg == kPing) seen.push_back(wp);
        return LResult(0);
    });
    ASSERT_TRUE(PostMessage(w.Handle(), kPing, 1));
    ASSERT_TRUE(PostMessage(w.Handle(), kPing, 2));
    EXPECT_TRUE(seen.empty());
    ProcessMessages();
    EXPECT_EQ(seen, (std::vector<WParam>{1, 2}));
    ProcessMessages();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(KxWin, CrossThreadSendBlocksUntilTheOwnerHandlesIt) {
    std::atomic<ThreadId> handledOn{0};
    WindowThreadRunner owner([&](MessageId, WParam wp, LParam) {
        handledOn = CurrentThread();
        return LResult(wp * 2);
    });
    EXPECT_EQ(SendMessage(owner.Window(), kPing, 21), 42);
    EXPECT_EQ(handledOn.load(), owner.Thread());
    EXPECT_NE(handledOn.load(), CurrentThread());
    EXPECT_EQ(WindowThread(owner.Window()), owner.Thread());
}

TEST(KxWin, FailureOfACrossThreadSendTravelsToTheSender) {
    WindowThreadRunner owner([](MessageId, WParam, LParam) -> LResult { throw std::runtime_error("boom"); });
    EXPECT_THROW(SendMessage(owner.Window(), kPing), std::runtime_error);
    // The owner's loop survives and keeps answering.
    EXPECT_THROW(SendMessage(owner.Window(), kPing), std::runtime_error);
}

// Two threads that send to each other: A's handler sends to B, whose handler sends back to A while
// A is still blocked in its first send. Without answering incoming sends while blocked this deadlocks.
TEST(KxWin, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    std::atomic<WindowHandle> aWindow{0};
    WindowThreadRunner b([&](MessageId msg, WParam wp, LParam) -> LResult {
        if (msg == kRelay) return SendMessage(aWindow, kPing, wp + 1) + 100;
        return 0;
    });
    Window a([&](MessageId msg, WParam wp, LParam) -> LResult {
        EXPECT_EQ(CurrentThread(), WindowThread(aWindow));
        return msg == kPing ? LResult(wp * 10) : 0;
    });
    aWindow = a.Handle();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(SendMessage(b.Window(), kRelay, WParam(i)), LResult((i + 1) * 10 + 100));
}

// Three threads in a ring: main -> t1 -> t2 -> main, every hop a blocking send.
TEST(KxWin, ThreeThreadsSendingInARingDoNotDeadlock) {
    std::atomic<WindowHandle> mainWindow{0}, second{0};
    WindowThreadRunner t2(
        [&](MessageId, WParam wp, LParam) -> LResult { return SendMessage(mainWindow, kPing, wp + 1) + 1; });
    second = t2.Window();
    WindowThreadRunner t1(
        [&](MessageId, WParam wp, LParam) -> LResult { return SendMessage(second, kPing, wp + 1) + 1; });
    Window m([&](MessageId, WParam wp, LParam) -> LResult { return LResult(wp); });
    mainWindow = m.Handle();

    // Several senders at once into the same ring as well.
    std::vector<std::future<LResult>> results;
    for (int k = 0; k < 4; ++k) {
        results.push_back(std::async(std::launch::async, [&] {
            LResult sum = 0;
            for (int i = 0; i < 50; ++i) sum += SendMessage(second, kPing, 0);
            return sum;
        }));
    }
    for (int i = 0; i < 100; ++i) {
        // main's handler runs while main is blocked in this very send.
        EXPECT_EQ(SendMessage(t1.Window(), kPing, WParam(i)), LResult(i + 2 + 2));
    }
    // The helper threads' sends to mainWindow need main to answer: keep answering while they finish.
    for (auto& r : results) {
        while (r.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            WaitMessage(10);
            ProcessMessages();
        }
        EXPECT_EQ(r.get(), LResult(50 * (1 + 1)));
    }
}

#ifndef _WIN32
// Destruction by another thread than the owner: the stand-in destroys at once. (Windows destroys a
// window only on its owner thread, which this test keeps blocked; the form below holds there.)
TEST(KxWin, SendToAWindowDestroyedWhileQueuedAnswersZero) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> blocked{false};
    WindowThreadRunner owner([&](MessageId msg, WParam, LParam) -> LResult {
        if (msg == kRelay) {
            blocked = true;
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return release; });
        }
        return 7;
    });
    EXPECT_EQ(SendMessage(owner.Window(), kPing), 7);
    auto pending = std::async(std::launch::async, [&] { return PostMessage(owner.Window(), kRelay); });
    ASSERT_TRUE(pending.get());
    ASSERT_TRUE(testing::WaitUntil([&] { return blocked.load(); }));
    auto queued = std::async(std::launch::async, [&] { return SendMessage(owner.Window(), kPing); });
    // The send is queued behind the blocked handler; destroying the window answers it 0.
    while (queued.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && IsWindow(owner.Window())) {
        DestroyWindow(owner.Window());
    }
    EXPECT_EQ(queued.get(), 0);
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
}
#endif

// The owner destroys its window while another thread's send to it waits in its queue: the send
// answers 0 and the handler never sees it. The sender's own window tells when the send is queued: a
// thread blocked in a send answers sends to its own windows, and does nothing else.
TEST(KxWin, SendToAWindowItsOwnerDestroysWhileTheSendWaitsAnswersZero) {
    constexpr MessageId kProbe = WM_USER + 3;
    std::mutex m;
    std::condition_variable cv;
    bool destroy = false;
    std::atomic<bool> blocked{false};
    std::atomic<int> pings{0};
    std::atomic<WindowHandle> ownWindow{0};
    WindowThreadRunner owner([&](MessageId msg, WParam, LParam) -> LResult {
        if (msg == kPing) ++pings;
        if (msg == kRelay) {
            blocked = true;
            std::unique_lock<std::mutex> g(m);
            if (!cv.wait_for(g, kDeadline, [&] { return destroy; })) return 0;
            g.unlock();
            DestroyWindow(ownWindow);  // on the owner thread, the send still queued
        }
        return 7;
    });
    ownWindow = owner.Window();
    EXPECT_EQ(SendMessage(owner.Window(), kPing), 7);
    EXPECT_EQ(pings.load(), 1);
    ASSERT_TRUE(PostMessage(owner.Window(), kRelay));
    ASSERT_TRUE(testing::WaitUntil([&] { return blocked.load(); }));

    std::promise<WindowHandle> senderWindow;
    std::atomic<bool> probed{false};
    auto queued = std::async(std::launch::async, [&] {
        Window own([&](MessageId msg, WParam, LParam) -> LResult {
            if (msg == kProbe) probed = true;
            return 1;
        });
        senderWindow.set_value(own.Handle());
        return SendMessage(owner.Window(), kPing);
    });
    const WindowHandle sender = senderWindow.get_future().get();
    // Answered only from inside the sender's blocking send, so its message is queued by now.
    EXPECT_EQ(SendMessage(sender, kProbe), 1);
    EXPECT_TRUE(probed.load());
    {
        std::lock_guard<std::mutex> g(m);
        destroy = true;
    }
    cv.notify_all();
    ASSERT_EQ(queued.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(queued.get(), 0);
    EXPECT_FALSE(IsWindow(owner.Window()));
    EXPECT_EQ(pings.load(), 1);
}

TEST(KxWin, MessageLoopEndsOnQuitWithItsCodeAfterPendingMessages) {
    int handled = 0;
    Window w([&](MessageId, WParam, LParam) {
        ++handled;
        return LResult(0);
    });
    PostMessage(w.Handle(), kPing);
    PostQuitMessage(5);
    PostMessage(w.Handle(), kPing);
    EXPECT_EQ(RunMessageLoop(), 5);
    EXPECT_EQ(handled, 2);
}

TEST(KxWin, FailureOfAPostedMessageGoesToTheFailureHandler) {
    std::vector<std::string> failures;
    SetFailureHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            failures.push_back(x.what());
        }
    });
    Window w([](MessageId, WParam, LParam) -> LResult { throw std::runtime_error("posted failure"); });
    PostMessage(w.Handle(), kPing);
    ProcessMessages();
    SetFailureHandler(nullptr);
    EXPECT_EQ(failures, std::vector<std::string>{"posted failure"});
}

TEST(KxWin, EnabledFlagParentsAndDestructionOfChildren) {
    auto noop = [](MessageId, WParam, LParam) { return LResult(0); };
    WindowHandle parent = CreateWindow(noop);
    WindowHandle child = CreateWindow(noop, parent);
    WindowHandle other = CreateWindow(noop);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_TRUE(IsWindowEnabled(child));
    EXPECT_TRUE(EnableWindow(child, false));  // answers: was enabled
    EXPECT_FALSE(IsWindowEnabled(child));
    EXPECT_FALSE(EnableWindow(child, true));
    EXPECT_TRUE(IsWindowEnabled(child));
    EXPECT_EQ(SetParent(other, child), 0u);
    EXPECT_EQ(SetParent(parent, other), 0u);  // would make parent its own ancestor: refused
    EXPECT_EQ(GetParent(parent), 0u);
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(other));
    EXPECT_FALSE(DestroyWindow(parent));
}

TEST(KxWin, WindowsOfAThreadThatEndsAreGone) {
    WindowHandle w = 0;
    std::thread([&] { w = CreateWindow([](MessageId, WParam, LParam) { return LResult(1); }); }).join();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessage(w, kPing), 0);
}

}  // namespace
}  // namespace gtquery::win

#include "platform/window/kxwin.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/kxwin_internal.h"

namespace gtquery::win {

namespace {

using win_internal::ReportFailure;

struct ThreadQueue;

// Shared by the blocked sender and the handling thread. The outcome fields are written under the
// table lock, and `done` is what the sender waits for.
struct SentMessage {
    WindowHandle window;
    MessageId msg;
    WParam wp;
    LParam lp;
    LResult result = 0;
    std::exception_ptr failure;
    bool done = false;
    // Keeps the sender's queue, and with it the condition variable that Complete signals, alive as
    // long as the message.
    std::shared_ptr<ThreadQueue> sender;
};

struct PostedMessage {
    WindowHandle window;
    MessageId msg;
    WParam wp;
    LParam lp;
};

struct ThreadQueue {
    ThreadId id = 0;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    // Used with the table lock. It signals new messages, a quit request and the completion of a
    // send this thread is blocked in, so each wait needs its own predicate.
    std::condition_variable wake;
    // A flag, not a queued message: requests made before the loop sees it merge into one, and the
    // last code wins.
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    bool Pending() const { return !sent.empty() || !posted.empty(); }
};

struct WindowRecord {
    ThreadId owner;
    // Shared so that a caller can hold a copy: a handler that destroys its own window goes on
    // running on a live function object.
    std::shared_ptr<MessageHandler> handler;
    WindowHandle parent;
    bool enabled = true;
};

// The process-wide window table. It lives until the process ends: threads may still leave (and clean
// up their windows) while static objects are being destroyed.
struct Table {
    std::mutex lock;
    std::unordered_map<WindowHandle, WindowRecord> windows;
    std::unordered_map<ThreadId, std::shared_ptr<ThreadQueue>> threads;
    // Handles only count upwards, so one kept after its window's destruction does not name a newer
    // window.
    WindowHandle next = 0x10000;
};

Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

// Caller holds the table lock; otherwise the sender could test `done`, miss the notification and
// sleep on.
void Complete(SentMessage& m, LResult result) {
    m.result = result;
    m.done = true;
    if (m.sender) m.sender->wake.notify_all();
}

// Removes the window and its descendants; answers blocked senders 0 and drops queued posts for them.
// Caller holds the table lock.
void DestroyLocked(Table& t, WindowHandle window) {
    // The list grows while it is scanned, which walks the tree level by level: for A with child B
    // and grandchild C it goes from [A] to [A, B] to [A, B, C]. It ends only because parent links
    // form no cycle.
    std::vector<WindowHandle> gone{window};
    for (size_t i = 0; i < gone.size(); ++i) {
        for (const auto& [h, rec] : t.windows)
            if (rec.parent == gone[i]) gone.push_back(h);
    }
    for (WindowHandle h : gone) t.windows.erase(h);
    auto isGone = [&](WindowHandle h) {
        for (WindowHandle g : gone)
            if (g == h) return true;
        return false;
    };
    // Every thread's queue is searched, since a child window may belong to another thread than its
    // parent.
    for (auto& [id, q] : t.threads) {
        for (auto it = q->sent.begin(); it != q->sent.end();) {
            if (isGone((*it)->window)) {
                Complete(**it, 0);
                it = q->sent.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = q->posted.begin(); it != q->posted.end();) {
            if (isGone(it->window))
                it = q->posted.erase(it);
            else
                ++it;
        }
    }
}

// Registers the thread's queue on first use; when the thread ends, its windows go and senders still
// waiting on it are answered 0.
struct ThreadGuard {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ThreadGuard() {
        queue->id = os::CurrentThreadId();
        Table& t = TheTable();
        std::lock_guard<std::mutex> g(t.lock);
        t.threads[queue->id] = queue;
    }
    ~ThreadGuard() {
        Table& t = TheTable();
        std::lock_guard<std::mutex> g(t.lock);
        std::vector<WindowHandle> owned;
        for (const auto& [h, rec] : t.windows)
            if (rec.owner == queue->id) owned.push_back(h);
        // Destroying one window may already have removed others in the list as its descendants.
        for (WindowHandle h : owned)
            if (t.windows.count(h)) DestroyLocked(t, h);
        for (auto& m : queue->sent) Complete(*m, 0);
        queue->sent.clear();
        queue->posted.clear();
        queue->alive = false;
        auto it = t.threads.find(queue->id);
        // Erases the entry only while it still refers to this queue, not one registered later
        // under the same id.
        if (it != t.threads.end() && it->second == queue) t.threads.erase(it);
    }
};

// Must be called without the table lock: a thread's first call constructs the guard, which takes
// that lock, and the mutex is not recursive. `shared` hands out an owning reference for
// SendMessage.
ThreadQueue& MyQueue(std::shared_ptr<ThreadQueue>* shared = nullptr) {
    thread_local ThreadGuard guard;
    if (shared) *shared = guard.queue;
    return *guard.queue;
}

std::shared_ptr<MessageHandler> HandlerOf(Table& t, WindowHandle window) {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    return it == t.windows.end() ? nullptr : it->second.handler;
}

void DispatchSent(Table& t, const std::shared_ptr<SentMessage>& m) {
    LResult result = 0;
    std::exception_ptr failure;
    // A window destroyed after the message left the queue has no handler any more; the sender then
    // gets 0.
    if (auto handler = HandlerOf(t, m->window)) {
        try {
            result = (*handler)(m->msg, m->wp, m->lp);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::lock_guard<std::mutex> g(t.lock);
    // Set before Complete, so that a sender that sees `done` also sees the failure.
    m->failure = failure;
    Complete(*m, result);
}

void DispatchPosted(Table& t, const PostedMessage& m) {
    auto handler = HandlerOf(t, m.window);
    if (!handler) return;
    try {
        (*handler)(m.msg, m.wp, m.lp);
    } catch (...) {
        // No sender waits for a post, so its failure goes to the failure handler and the loop goes
        // on.
        ReportFailure(std::current_exception());
    }
}

// Handles one pending message of the calling thread; false when none was pending.
bool HandleOne(Table& t, ThreadQueue& me) {
    std::unique_lock<std::mutex> g(t.lock);
    if (!me.sent.empty()) {
        auto m = me.sent.front();
        // Taken off the queue before the handler runs: a handler that calls ProcessMessages would
        // otherwise meet the same message again.
        me.sent.pop_front();
        g.unlock();
        DispatchSent(t, m);
        return true;
    }
    if (!me.posted.empty()) {
        PostedMessage m = me.posted.front();
        me.posted.pop_front();
        g.unlock();
        DispatchPosted(t, m);
        return true;
    }
    return false;
}

}  // namespace

ThreadId CurrentThread() { return MyQueue().id; }

WindowHandle CreateWindow(MessageHandler handler, WindowHandle parent) {
    ThreadQueue& me = MyQueue();
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    if (parent && !t.windows.count(parent)) return 0;  // as on Windows: a child of no window cannot be made
    WindowHandle h = t.next++;
    t.windows[h] = WindowRecord{me.id, std::make_shared<MessageHandler>(std::move(handler)), parent, true};
    return h;
}

bool DestroyWindow(WindowHandle window) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.windows.count(window)) return false;
    DestroyLocked(t, window);
    return true;
}

bool IsWindow(WindowHandle window) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    return t.windows.count(window) != 0;
}

ThreadId WindowThread(WindowHandle window) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    return it == t.windows.end() ? 0 : it->second.owner;
}

LResult SendMessage(WindowHandle window, MessageId msg, WParam wp, LParam lp) {
    std::shared_ptr<ThreadQueue> meShared;
    ThreadQueue& me = MyQueue(&meShared);
    Table& t = TheTable();
    std::unique_lock<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    if (it == t.windows.end()) return 0;
    if (it->second.owner == me.id) {
        // The copy outlives the unlock, even if the window is destroyed meanwhile. A failure
        // passes straight to the caller here.
        auto handler = it->second.handler;
        g.unlock();
        return (*handler)(msg, wp, lp);
    }
    auto target = t.threads.find(it->second.owner);
    if (target == t.threads.end() || !target->second->alive) return 0;
    auto m = std::make_shared<SentMessage>(SentMessage{window, msg, wp, lp, 0, nullptr, false, meShared});
    target->second->sent.push_back(m);
    target->second->wake.notify_all();
    // While blocked, keep answering sends addressed to this thread's own windows.
    while (!m->done) {
        if (!me.sent.empty()) {
            auto incoming = me.sent.front();
            me.sent.pop_front();
            g.unlock();
            DispatchSent(t, incoming);
            g.lock();
            continue;
        }
        // A post or quit request also signals this variable, but the predicate sends the thread
        // back to sleep; posts stay queued until the send is over.
        me.wake.wait(g, [&] { return m->done || !me.sent.empty(); });
    }
    g.unlock();
    // Rethrows on the sending thread what DispatchSent caught on the owner's.
    if (m->failure) std::rethrow_exception(m->failure);
    return m->result;
}

// Every window here is one of this table's: the contract's messages need no other send.
LResult SendContractMessage(WindowHandle window, MessageId msg, WParam wp, LParam lp) {
    return SendMessage(window, msg, wp, lp);
}

bool PostMessage(WindowHandle window, MessageId msg, WParam wp, LParam lp) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    if (it == t.windows.end()) return false;
    auto target = t.threads.find(it->second.owner);
    if (target == t.threads.end() || !target->second->alive) return false;
    target->second->posted.push_back(PostedMessage{window, msg, wp, lp});
    target->second->wake.notify_all();
    return true;
}

void ProcessMessages() {
    ThreadQueue& me = MyQueue();
    Table& t = TheTable();
    // Messages posted by the handlers meanwhile are handled too, so a handler that always posts
    // again keeps this from returning.
    while (HandleOne(t, me)) {
    }
}

bool WaitMessage(uint32_t timeoutMs) {
    ThreadQueue& me = MyQueue();
    Table& t = TheTable();
    std::unique_lock<std::mutex> g(t.lock);
    // Returns at once if something is already queued. A quit request alone does not count as a
    // message.
    return me.wake.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return me.Pending(); });
}

int RunMessageLoop() {
    ThreadQueue& me = MyQueue();
    Table& t = TheTable();
    for (;;) {
        while (HandleOne(t, me)) {
        }
        std::unique_lock<std::mutex> g(t.lock);
        // Checked again under the lock, since a message may have arrived after HandleOne found
        // none. Clearing the flag lets a later loop on this thread run.
        if (me.quit && !me.Pending()) {
            me.quit = false;
            return me.quitCode;
        }
        me.wake.wait(g, [&] { return me.Pending() || me.quit; });
    }
}

void PostQuitMessage(int code) { PostThreadQuit(MyQueue().id, code); }

void PostThreadQuit(ThreadId thread, int code) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.threads.find(thread);
    // A thread that has not used the window system yet, or has ended, has no queue, and the
    // request is dropped.
    if (it == t.threads.end()) return;
    it->second->quit = true;
    it->second->quitCode = code;
    it->second->wake.notify_all();
}

bool EnableWindow(WindowHandle window, bool enable) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    if (it == t.windows.end()) return false;
    bool was = it->second.enabled;
    // Only records the flag; SendMessage and PostMessage do not consult it.
    it->second.enabled = enable;
    return was;
}

bool IsWindowEnabled(WindowHandle window) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    return it != t.windows.end() && it->second.enabled;
}

WindowHandle SetParent(WindowHandle window, WindowHandle parent) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    if (it == t.windows.end()) return 0;
    // A window cannot become its own ancestor.
    for (WindowHandle p = parent; p != 0;) {
        // With B the parent of A, SetParent(B, A) walks from A to B, meets the window itself and
        // changes nothing. A cycle would keep this walk and the one in DestroyLocked from ending.
        if (p == window) return 0;
        auto pit = t.windows.find(p);
        p = pit == t.windows.end() ? 0 : pit->second.parent;
    }
    WindowHandle was = it->second.parent;
    it->second.parent = parent;
    return was;
}

WindowHandle GetParent(WindowHandle window) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(window);
    // 0 stands both for a window without a parent and for no such window; IsWindow tells them
    // apart.
    return it == t.windows.end() ? 0 : it->second.parent;
}

}  // namespace gtquery::win

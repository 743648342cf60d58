#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "gtquery/task_host.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "task/connection_string.h"
#include "task/gtquery_task.h"
#include "task_test_support.h"

namespace gtquery {
namespace {

// A settings dialog that records how it was shown.
struct DialogProbe {
    int created = 0, destroyed = 0, shown = 0;
    win::WindowHandle parentSeen = 0;
    bool parentEnabledWhileShown = true;
    bool fail = false;
    bool modalUntilCancelled = false;      // runs its own modal loop until Cancel
    // Atomic because another thread polls it to learn when the modal loop has begun.
    std::atomic<bool>* showing = nullptr;  // set while it runs its modal loop
    int cancelled = 0;
    std::atomic<int>* shownCount = nullptr;  // counts every ShowModal, for another thread
};

class ProbeDialog final : public ISettingsDialog {
public:
    explicit ProbeDialog(DialogProbe& p) : p_(p) { ++p_.created; }
    ~ProbeDialog() override { ++p_.destroyed; }
    void SetParentWindow(WindowHandle parent) override { p_.parentSeen = parent; }
    int ShowModal() override {
        ++p_.shown;
        // Counted before the early return below, so a second call on a dialog already showing is
        // seen as well.
        if (p_.shownCount) ++*p_.shownCount;
        if (inModal_) return 2;  // already shown: a second modal run ends at once
        p_.parentEnabledWhileShown = p_.parentSeen ? win::IsWindowEnabled(p_.parentSeen) : true;
        if (p_.fail) throw Failure("dialog failed");
        if (p_.modalUntilCancelled) {
            inModal_ = true;
            if (p_.showing) *p_.showing = true;
            const uint32_t start = os::TickCount();
            // The limit of 30 s turns a lost cancel into the answer -1 instead of a test that
            // hangs.
            while (!cancel_ && os::TickCount() - start < 30000) {
                win::WaitMessage(50);
                // A stop sent by another thread is handled in here, which is how Cancel gets
                // called while ShowModal is still running.
                win::ProcessMessages();
            }
            if (p_.showing) *p_.showing = false;
            inModal_ = false;
            return cancel_ ? 2 : -1;
        }
        return 2;
    }
    void Cancel() override {
        ++p_.cancelled;
        // Sets a flag and no more; the loop above ends at its next check, once the message being
        // handled has returned.
        cancel_ = true;
    }

private:
    DialogProbe& p_;
    bool cancel_ = false;
    bool inModal_ = false;
};

class TaskObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to be adopted before the task is made from it, and the factory set
        // before a request can ask for a dialog.
        AdoptApplication(&host_.app);
        TGTQueryTask::SetSettingsDialogFactory([this] { return std::make_unique<ProbeDialog>(probe_); });
        task_ = std::make_unique<TGTQueryTask>(Application());
        window_ = task_->HandleNeeded();
    }
    void TearDown() override {
        // The factory captures this fixture, so it is taken back first; then the task goes while
        // its application is still adopted.
        TGTQueryTask::SetSettingsDialogFactory(nullptr);
        task_.reset();
        AdoptApplication(nullptr);
    }
    test::FakeHost host_;
    DialogProbe probe_;
    std::unique_ptr<TGTQueryTask> task_;
    win::WindowHandle window_ = 0;
};

TEST_F(TaskObjectTest, WindowIsAHiddenChildOfTheApplicationWindowOwnedByTheCreatingThread) {
    EXPECT_EQ(win::GetParent(window_), host_.app.ApplicationWindow());
    EXPECT_EQ(win::WindowThread(window_), win::CurrentThread());
    EXPECT_EQ(task_->HandleNeeded(), window_);
    EXPECT_EQ(task_->PassNo, 1);
    EXPECT_FALSE(task_->Stopped);
}

TEST_F(TaskObjectTest, StopAnswers10FromAnyThreadEvenWithoutALoop) {
    std::atomic<win::LResult> answer{0};
    std::thread other([&] { answer = win::SendMessage(window_, WM_TASK_STOP, 0, 0); });
    // The sender is blocked until this thread handles its message, so joining without this loop
    // would wait for ever.
    while (!task_->Stopped) {
        win::WaitMessage(100);
        win::ProcessMessages();
    }
    // Stopped can turn true before the sender has its answer, so the answer is read after the
    // join.
    other.join();
    EXPECT_EQ(answer.load(), 10);
    EXPECT_EQ(win::SendMessage(window_, WM_TASK_STOP, 0, 0), 10);
}

TEST_F(TaskObjectTest, ConfigRequestIsRepostedAndTheDialogOpensWhenTheCopyIsHandled) {
    win::Window parent([](win::MessageId, win::WParam, win::LParam) { return 0; });
    // With 0 as the first parameter the request is posted again and answered 1, with no dialog
    // made yet. With 8, as in the later tests, the dialog runs inside the call, which then answers
    // 0.
    EXPECT_EQ(win::SendMessage(window_, WM_TASK_CONFIG, 0, win::LParam(parent.Handle())), 1);
    EXPECT_EQ(probe_.created, 0);
    win::ProcessMessages();
    EXPECT_EQ(probe_.shown, 1);
    EXPECT_EQ(probe_.parentSeen, parent.Handle());
    EXPECT_FALSE(probe_.parentEnabledWhileShown);
    EXPECT_TRUE(win::IsWindowEnabled(parent.Handle()));
    EXPECT_EQ(probe_.destroyed, 1);
}

TEST_F(TaskObjectTest, ConfigWithoutParentDisablesNoWindow) {
    // None of these values is a window, so the dialog sees parent 0 and the request still
    // succeeds.
    for (win::LParam lp : {win::LParam(0), win::LParam(1), win::LParam(-5)}) {
        // Assigned in place between requests, so the probe that the factory captured stays the
        // same object and its counts start at 0.
        probe_ = DialogProbe{};
        EXPECT_EQ(win::SendMessage(window_, WM_TASK_CONFIG, 8, lp), 0);
        EXPECT_EQ(probe_.shown, 1);
        EXPECT_EQ(probe_.parentSeen, 0u);
        EXPECT_EQ(probe_.destroyed, 1);
    }
}

TEST_F(TaskObjectTest, AFailingDialogIsFreedAndItsParentEnabledBeforeTheFailureTravelsOn) {
    win::Window parent([](win::MessageId, win::WParam, win::LParam) { return 0; });
    probe_.fail = true;
    // The failure crosses the message call to the sender, so the parent must be enabled again and
    // the dialog freed on the way out.
    EXPECT_THROW(win::SendMessage(window_, WM_TASK_CONFIG, 8, win::LParam(parent.Handle())), Failure);
    EXPECT_TRUE(win::IsWindowEnabled(parent.Handle()));
    EXPECT_EQ(probe_.destroyed, 1);
    // The next request gets a fresh dialog.
    probe_.fail = false;
    win::SendMessage(window_, WM_TASK_CONFIG, 8, 0);
    EXPECT_EQ(probe_.created, 2);
}

TEST_F(TaskObjectTest, AStopWhileTheDialogIsOpenClosesItAsCancelled) {
    probe_.modalUntilCancelled = true;
    std::atomic<bool> showing{false};
    probe_.showing = &showing;
    win::LResult stopAnswer = 0;
    std::thread stopper([&] {
        while (!showing) os::SleepMs(2);
        stopAnswer = win::SendMessage(window_, WM_TASK_STOP, 0, 0);
    });
    // Returns once the dialog has closed. The stopper waits for the showing flag, so its stop
    // meets an open dialog.
    win::SendMessage(window_, WM_TASK_CONFIG, 8, 0);
    stopper.join();
    EXPECT_EQ(stopAnswer, 10);
    EXPECT_TRUE(task_->Stopped);
    EXPECT_EQ(probe_.cancelled, 1);
    EXPECT_EQ(probe_.destroyed, 1);
    // With no dialog open a stop cancels nothing.
    win::SendMessage(window_, WM_TASK_STOP, 0, 0);
    EXPECT_EQ(probe_.cancelled, 1);
}

TEST_F(TaskObjectTest, ARequestWhileTheDialogShowsKeepsItReachableByAStop) {
    probe_.modalUntilCancelled = true;
    std::atomic<bool> showing{false};
    std::atomic<int> shown{0};
    probe_.showing = &showing;
    probe_.shownCount = &shown;
    std::thread other([&] {
        while (!showing) os::SleepMs(2);
        win::SendMessage(window_, WM_TASK_CONFIG, 0, 0);  // re-posted, handled inside the dialog's loop
        while (shown < 2) os::SleepMs(2);
        win::SendMessage(window_, WM_TASK_STOP, 0, 0);
    });
    win::SendMessage(window_, WM_TASK_CONFIG, 8, 0);
    other.join();
    // The nested request shows the same dialog again, which ends at once. Had that freed or
    // forgotten the dialog, the stop would find nothing to cancel and the outer loop would run to
    // its limit.
    EXPECT_EQ(probe_.created, 1);
    EXPECT_EQ(probe_.cancelled, 1);
    EXPECT_EQ(probe_.destroyed, 1);
}

TEST(NotifyHost, SendsTheBlockToTheRecordsWindowAndNothingForANullRecord) {
    RTaskHostInfo info{};
    int calls = 0;
    win::Window notify([&](win::MessageId msg, win::WParam wp, win::LParam lp) -> win::LResult {
        ++calls;
        EXPECT_EQ(msg, WM_TASK_NOTIFY);
        EXPECT_EQ(lp, 1);
        // The block travels as a pointer in the first parameter and is read here during the call,
        // before NotifyHost returns.
        auto* n = reinterpret_cast<RTaskNotify*>(wp);
        EXPECT_EQ(n->HostInfo, &info);
        EXPECT_EQ(n->Code, 6);
        EXPECT_STREQ(n->Text, "第1次开始查询柜台数据");
        return 0;
    });
    info.NotifyWindow = notify.Handle();
    NotifyHost(&info, 6, "第1次开始查询柜台数据");
    NotifyHost(nullptr, 6, "x");
    EXPECT_EQ(calls, 1);
}

class ConnectionStringTest : public ::testing::Test {
protected:
    void SetUp() override { AdoptApplication(&host_.app); }
    void TearDown() override { AdoptApplication(nullptr); }
    std::string ShmName() const { return std::string(kConnStrShareMemName) + std::to_string(host_.shareId); }
    test::FakeHost host_;
};

TEST_F(ConnectionStringTest, BufferPathWhenTheHostHasNoBlock) {
    host_.connStr = "DRIVER=SQLite3;Database=/tmp/x.db";
    std::string cs = "old";
    GetConnectionString(cs);
    EXPECT_EQ(cs, host_.connStr);
}

TEST_F(ConnectionStringTest, SharedMemoryPathReadsUpToTheFirstNulAndAtMost2049Bytes) {
    // Derived from the process id (700000 to 799999), so that test processes running side by side
    // are unlikely to share a block name.
    host_.shareId = 700000 + os::CurrentProcessId() % 100000;
    struct Case {
        size_t blockSize;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {2049, "DSN=trade", "DSN=trade"},
        {2049, std::string(2049, 'a'), std::string(2049, 'a')},  // no NUL in the view
        {4096, std::string(4096, 'b'), std::string(2049, 'b')},
        {100, std::string(100, 'c'), std::string(100, 'c')},
    };
    for (const auto& c : cases) {
        // The block lives for one round, so the same name can be created anew with the next size.
        auto block = os::SharedMemory::Create(ShmName(), c.blockSize);
        ASSERT_NE(block, nullptr);
        // Zeroed first, so "DSN=trade" is ended by a NUL, while content that fills the block
        // leaves none and the read has to stop at its limit or at the block's end.
        std::memset(block->data(), 0, block->size());
        std::memcpy(block->data(), c.content.data(), std::min(c.content.size(), block->size()));
        std::string cs;
        GetConnectionString(cs);
        EXPECT_EQ(cs, c.expected) << c.blockSize;
    }
}

TEST_F(ConnectionStringTest, AMissingBlockLeavesTheValueUnchanged) {
    host_.shareId = 999999;
    std::string cs = "kept";
    GetConnectionString(cs);
    EXPECT_EQ(cs, "kept");
}

#ifndef _WIN32
TEST_F(ConnectionStringTest, AFailingRequestCarriesStep0AndNumberMinus1) {
    host_.onShareId = [] { throw Failure("host gone"); };
    std::string cs;
    try {
        GetConnectionString(cs);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "GetConnectionString异常[errno=0][mtmainhandle=-1]:host gone");
    }
}
#else
// The request is the system's own send, through which no host window can raise: the failure stays
// with the host's failure handler, the answer is 0 and the buffer path follows.
TEST_F(ConnectionStringTest, AFailingHostWindowAnswers0AndTheBufferPathFollows) {
    host_.onShareId = [] { throw Failure("host gone"); };
    host_.connStr = "DSN=after";
    std::vector<std::string> reported;
    win::SetFailureHandler([&](std::exception_ptr failure) { reported.push_back(FailureMessage(failure)); });
    std::string cs;
    GetConnectionString(cs);
    win::SetFailureHandler(nullptr);
    EXPECT_EQ(cs, "DSN=after");
    EXPECT_EQ(reported, std::vector<std::string>{"host gone"});
}
#endif

}  // namespace
}  // namespace gtquery

// The thread both logs run their writers on: its pass loop, its end, and the bounded wait for a
// thread the system holds up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "log/log_thread.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

// What the test sees of a work, kept apart from it so that it outlives the work.
struct Probe {
    std::mutex lock;
    std::condition_variable opened;
    bool gateOpen = true;
    std::atomic<bool> inPass{false};
    std::atomic<int> passes{0};
    std::atomic<int> finishes{0};
    std::atomic<bool> workGone{false};
    std::atomic<bool> sawTerminated{false};

    void Close() {
        std::lock_guard<std::mutex> g(lock);
        gateOpen = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(lock);
            gateOpen = true;
        }
        opened.notify_all();
    }
};

enum class Mode { Plain, Throws, RunsUntilTerminated };

// A pass that waits at the probe's gate, as a writer held up by the system waits for its file.
class ProbeWork final : public LogWork {
public:
    ProbeWork(std::shared_ptr<Probe> probe, Mode mode) : probe_(std::move(probe)), mode_(mode) {}
    ~ProbeWork() override { probe_->workGone.store(true); }

    void Pass(const std::atomic<bool>& terminated) override {
        probe_->inPass.store(true);
        {
            std::unique_lock<std::mutex> lk(probe_->lock);
            probe_->opened.wait(lk, [this] { return probe_->gateOpen; });
        }
        probe_->passes.fetch_add(1);
        if (mode_ == Mode::Throws) throw std::runtime_error("a failed pass");
        if (mode_ == Mode::RunsUntilTerminated) {
            while (!terminated.load()) std::this_thread::yield();
            probe_->sawTerminated.store(true);
        }
    }
    void Finish() override { probe_->finishes.fetch_add(1); }

private:
    std::shared_ptr<Probe> probe_;
    Mode mode_;
};

}  // namespace

TEST(LogThread, PassesGoOnUntilItIsStoppedThenItFinishesOnce) {
    const Mode modes[] = {Mode::Plain, Mode::Throws, Mode::RunsUntilTerminated};
    for (Mode mode : modes) {
        auto probe = std::make_shared<Probe>();
        auto work = std::make_shared<ProbeWork>(probe, mode);
        LogThread thread(work, 1);
        thread.Start();
        const int wanted = mode == Mode::RunsUntilTerminated ? 1 : 3;
        if (mode == Mode::RunsUntilTerminated) {
            ASSERT_TRUE(WaitUntil([&] { return probe->passes.load() >= 1; })) << int(mode);
        } else {
            // A pass that fails is ignored: the next one comes all the same.
            ASSERT_TRUE(WaitUntil([&] { return thread.Passes() >= uint64_t(wanted); })) << int(mode);
        }
        EXPECT_TRUE(thread.Stop()) << int(mode);
        EXPECT_TRUE(thread.Finished());
        EXPECT_TRUE(thread.Stop()) << "a second stop answers the same";
        EXPECT_EQ(probe->finishes.load(), 1) << int(mode);
        // A long pass sees the request to end and stops at the next message.
        EXPECT_EQ(probe->sawTerminated.load(), mode == Mode::RunsUntilTerminated);
        EXPECT_EQ(work.use_count(), 2) << "the ended thread keeps no hold on its work";
    }
}

TEST(LogThread, NeverStartedStopsAtOnce) {
    auto probe = std::make_shared<Probe>();
    LogThread thread(std::make_shared<ProbeWork>(probe, Mode::Plain), 1);
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(probe->passes.load(), 0);
}

// A thread held up inside its pass: stopping it gives up after the bounded wait and answers so; the
// thread keeps its work alive, finishes and lets go of it once it is let go itself.
TEST(LogThread, AThreadHeldUpIsLeftToEndByItself) {
    auto probe = std::make_shared<Probe>();
    probe->Close();
    auto thread = std::make_unique<LogThread>(std::make_shared<ProbeWork>(probe, Mode::Plain), 1);
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return probe->inPass.load(); }));

    std::future<bool> stopped = std::async(std::launch::async, [&] { return thread->Stop(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) probe->Open();  // let it go, whatever happened
    ASSERT_TRUE(returned) << "the stop waited for the held-up thread";
    EXPECT_FALSE(stopped.get());
    EXPECT_FALSE(thread->Finished());
    thread.reset();  // the owner goes first
    EXPECT_FALSE(probe->workGone.load());
    EXPECT_EQ(probe->finishes.load(), 0);

    probe->Open();
    ASSERT_TRUE(WaitUntil([&] { return probe->workGone.load(); }));
    EXPECT_EQ(probe->passes.load(), 1);  // asked to end meanwhile: no pass after the held-up one
    EXPECT_EQ(probe->finishes.load(), 1);
}

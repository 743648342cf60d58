// Blocks of lines: what one thread writes while its block is open reaches the file in one piece, in
// its order, each line with its own level, time and thread, however the threads' writes interleave.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/task_log.h"
#include "log/task_log_block.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

const std::string kName = "GTQuery查询服务";

class TaskLogBlockTest : public ::testing::Test {
protected:
    TaskLogBlockTest() : host_(home_.Folder(), "gtquery-host") {
        EXPECT_TRUE(os::WriteFile(home_.Folder() + "KxServerInfo.ini", "[WriteLog]\nLogLevel=5\n"));
        log_ = std::make_unique<TKxWriteLog>(kName, Folder(), 100.0, TaskLogOptions{clock_, 100});
    }
    std::string Folder() const { return home_.Folder() + "Logs" + kSep + "GTQuery" + kSep; }
    std::string DayFile() const { return Folder() + kName + "_2024-03-15.log"; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Content(DayFile()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempHome home_;
    AdoptedHost host_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(At(2024, 3, 15, 9, 30, 15, 123), 1000);
    std::unique_ptr<TKxWriteLog> log_;
};

// Takes turns: each thread waits for its turn, writes, and hands the turn on.
class Turns {
public:
    void Await(int turn) {
        std::unique_lock<std::mutex> g(lock_);
        ASSERT_TRUE(changed_.wait_for(g, std::chrono::seconds(30), [&] { return turn_ == turn; }));
    }
    void Pass() {
        std::lock_guard<std::mutex> g(lock_);
        ++turn_;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int turn_ = 0;
};

}  // namespace

TEST_F(TaskLogBlockTest, LinesWrittenInTurnsComeOutOneBlockPerThread) {
    // Two threads write their lines strictly alternately, with a plain line of the test between.
    Turns turns;
    auto writer = [&](const std::string& who, int first) {
        TaskLogBlock block(log_.get());
        for (int i = 0; i < 3; ++i) {
            turns.Await(first + 2 * i);
            log_->WriteFmt(i == 1 ? 5 : 0, who + " line " + std::to_string(i));
            log_->WriteFmt(6, who + " above the threshold");  // dropped, as without a block
            turns.Pass();
        }
        block.Close();
        log_->WriteFmt(0, who + " after the block");
    };
    std::thread a(writer, "A", 0);
    std::thread b(writer, "B", 1);
    a.join();
    b.join();
    ASSERT_TRUE(WaitForText(DayFile(), "A after the block"));
    ASSERT_TRUE(WaitForText(DayFile(), "B after the block"));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 8u) << Content(DayFile());
    // Each block is whole: its three lines follow one another, in their order, from one thread.
    for (const std::string who : {"A", "B"}) {
        size_t at = 0;
        while (at < lines.size() && lines[at].find(who + " line 0") == std::string::npos) ++at;
        ASSERT_LT(at + 2, lines.size());
        auto threadOf = [](const std::string& line) {
            const size_t from = line.find("][") + 2;
            return line.substr(from, line.find("]: ") - from);
        };
        const std::string thread = threadOf(lines[at]);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(lines[at + i]);
            EXPECT_NE(lines[at + i].find(who + " line " + std::to_string(i)), std::string::npos);
            EXPECT_EQ(lines[at + i].substr(0, 10), "093015.123");
            EXPECT_EQ(threadOf(lines[at + i]), thread);
            EXPECT_EQ(lines[at + i].substr(10, 3), i == 1 ? "[5]" : "[0]");
        }
    }
    EXPECT_EQ(Content(DayFile()).find("above the threshold"), std::string::npos);
}

TEST_F(TaskLogBlockTest, APauseLetsLinesThroughAndOnlyItsOwnLogIsHeld) {
    TKxWriteLog other("other", Folder(), 100.0, TaskLogOptions{clock_, 100});
    {
        TaskLogBlock block(log_.get());
        log_->WriteFmt(0, "held first");
        {
            const TaskLogBlockPause pause;
            log_->WriteFmt(0, "said during the pause");
        }
        other.WriteFmt(0, "another log's line");
        log_->WriteRepeated(0, "held repeat");
        // Still held: the pause and the other log's line reach their files alone.
        ASSERT_TRUE(WaitForText(DayFile(), "said during the pause"));
        ASSERT_TRUE(WaitForText(Folder() + "other_2024-03-15.log", "another log's line"));
        EXPECT_EQ(Content(DayFile()).find("held first"), std::string::npos);
    }  // closed by its end
    ASSERT_TRUE(WaitForText(DayFile(), "held repeat"));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("said during the pause"), std::string::npos);
    EXPECT_NE(lines[1].find("held first"), std::string::npos);
    EXPECT_NE(lines[2].find("held repeat"), std::string::npos);
}

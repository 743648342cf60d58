/*
 * Grows the write-ahead log of a temporary SQLite file with one-row commits and checks when it is
 * copied back. The commit hook reports the log's size in frames, and a drop in that number shows
 * that the log has started again. One test checkpoints by hand, one passes the frames to a
 * WalCheckpointer itself, and one lets Attach connect a second handle.
 */
#include "services/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "world/sqlite_db.h"

namespace gtquery::world {
namespace {

class WalCheckpointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("gtq-checkpoint-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                    .string();
        // A file left by an aborted run would make the CREATE TABLE below fail.
        Remove();
        db_ = SqliteDb::Open(path_, true);
        db_->Exec("CREATE TABLE T (A INTEGER, B TEXT)");
    }
    void TearDown() override {
        // The handle is closed first, since SQLite may still touch the log on close and Windows
        // won't delete an open file.
        db_.reset();
        Remove();
    }
    void Remove() {
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + s);
    }
    // Each call is its own commit, and 600 random bytes become 1200 hex characters, so the log
    // grows steadily.
    void Insert(int i) { db_->Exec("INSERT INTO T VALUES (" + std::to_string(i) + ", hex(randomblob(600)))"); }

    std::string path_;
    std::unique_ptr<SqliteDb> db_;
};

// Waits for `done` until a deadline; the work under test runs on another thread.
template <class Done>
bool Eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the clock, so it runs at least once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(WalCheckpointerTest, TheHandleLeavesCheckpointsToItsHook) {
    int frames = 0;
    // The hook refers to a local, but db_ lives until TearDown, so nothing may commit after the
    // test body ends.
    db_->OnCommit([&](int f) { frames = f; });
    // The row limit ends the loop if the frame count stops rising.
    for (int i = 0; i < 3 * WalCheckpointer::kFrames && frames <= 2 * WalCheckpointer::kFrames; ++i) Insert(i);
    // SQLite's own checkpoint would have started the log again long before.
    EXPECT_GT(frames, 2 * WalCheckpointer::kFrames);
    EXPECT_TRUE(db_->CheckpointPassive());
    Insert(-1);
    EXPECT_LT(frames, 10) << "a complete checkpoint lets the next commit start the log again";
}

TEST_F(WalCheckpointerTest, CheckpointsWhenTheLogHasGrownAndTheLogStartsAgain) {
    WalCheckpointer checkpointer(path_);
    int frames = 0;
    db_->OnCommit([&](int f) {
        frames = f;
        checkpointer.Committed(f);
    });
    int i = 0;
    while (frames < WalCheckpointer::kFrames / 2) Insert(i++);
    EXPECT_EQ(checkpointer.Runs(), 0) << "no checkpoint before the threshold";
    while (frames < WalCheckpointer::kFrames) Insert(i++);
    ASSERT_TRUE(Eventually([&] { return checkpointer.Runs() >= 1; }));
    Insert(i++);
    EXPECT_LT(frames, 10) << "the log was copied whole, the next commit starts it again";
    // i rises once per insert, so it equals the number of rows the checkpoint must preserve.
    EXPECT_EQ(db_->QueryValue("SELECT count(*) FROM T").value_or(""), std::to_string(i));
    // Growing again from the start asks for the next checkpoint at the same size.
    while (frames < WalCheckpointer::kFrames) Insert(i++);
    ASSERT_TRUE(Eventually([&] { return checkpointer.Runs() >= 2; }));
}

TEST_F(WalCheckpointerTest, AnAttachedHandleAsksForCheckpoints) {
    WalCheckpointer checkpointer(path_);
    auto other = SqliteDb::Open(path_);
    // The handle is declared after the checkpointer and so is destroyed before it.
    checkpointer.Attach(*other);
    for (int i = 0; checkpointer.Runs() == 0 && i < 3 * WalCheckpointer::kFrames; ++i)
        other->Exec("INSERT INTO T VALUES (1, hex(randomblob(600)))");
    EXPECT_TRUE(Eventually([&] { return checkpointer.Runs() >= 1; }));
}

}  // namespace
}  // namespace gtquery::world

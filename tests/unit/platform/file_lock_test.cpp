#include "platform/os/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/os.h"

namespace gtquery::os {
namespace {

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            (std::filesystem::temp_directory_path() / ("gtq_lock_test_" + std::to_string(CurrentProcessId()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
        std::filesystem::create_directories(folder_);
        path_ = folder_ + kPathDelim + "gtquery-1.lock";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string folder_, path_;
};

TEST_F(FileLockTest, OneHolderAtATimeWhoWritesItsProcessId) {
    // Starts nonzero so that the 0 expected below proves the call wrote it.
    uint32_t holder = 99;
    std::string error;
    auto first = FileLock::TryAcquire(path_, &holder, &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(holder, 0u);
    EXPECT_EQ(first->PreviousHolder(), 0u);  // a new file
    EXPECT_EQ(ParseLockHolder(ReadFile(path_).value_or("")), CurrentProcessId());

    // Another open of the file is refused while the first holds it, and learns who holds it.
    auto second = FileLock::TryAcquire(path_, &holder, &error);
    // Both opens come from this one process, so a lock owned per process, as with POSIX fcntl,
    // would fail here.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error, "held");
    EXPECT_EQ(holder, CurrentProcessId());

    // Must precede the third attempt; the id left in the file then comes back as its previous
    // holder.
    first.reset();
    auto third = FileLock::TryAcquire(path_, &holder, &error);
    ASSERT_NE(third, nullptr) << error;
    EXPECT_EQ(third->PreviousHolder(), CurrentProcessId());
    EXPECT_EQ(ParseLockHolder(ReadFile(path_).value_or("")), CurrentProcessId());
}

TEST_F(FileLockTest, AFileThatCannotBeMadeIsAnErrorNotAHolder) {
    uint32_t holder = 99;
    std::string error;
    auto lock = FileLock::TryAcquire(folder_ + kPathDelim + "missing" + kPathDelim + "x.lock", &holder, &error);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(holder, 0u);
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "held");
}

// Looking at a lock neither takes it nor touches the file: the holder's id stays for the next instance.
TEST_F(FileLockTest, LookingAtALockLeavesTheFileAsTheHolderWroteIt) {
    uint32_t holder = 99;
    EXPECT_FALSE(FileLockHeldByAnother(path_, &holder));  // no file
    EXPECT_EQ(holder, 0u);
    EXPECT_FALSE(FileExists(path_)) << "looking made the file";

    ASSERT_TRUE(WriteFile(path_, "4242\n"));
    EXPECT_FALSE(FileLockHeldByAnother(path_, &holder));  // a file left by an ended holder
    EXPECT_EQ(ReadFile(path_).value_or(""), "4242\n");

    std::string error;
    auto lock = FileLock::TryAcquire(path_, nullptr, &error);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_TRUE(FileLockHeldByAnother(path_, &holder));
    EXPECT_EQ(holder, CurrentProcessId());
    // Looking did not take it: the holder keeps it, and once it lets go another can take it.
    EXPECT_EQ(FileLock::TryAcquire(path_, nullptr, &error), nullptr);
    lock.reset();
    EXPECT_FALSE(FileLockHeldByAnother(path_, &holder));
    EXPECT_NE(FileLock::TryAcquire(path_, nullptr, &error), nullptr) << error;
}

TEST(ParseLockHolder, ReadsTheFirstLineOnly) {
    struct Case {
        const char* text;
        uint32_t pid;
    };
    // 0 stands for no valid id: 99999999999 exceeds the uint32_t maximum of 4294967295, so it
    // gives 0 rather than a wrapped number.
    for (const Case& c : {Case{"1234\n", 1234}, Case{"1234\r\n", 1234}, Case{"1234", 1234}, Case{"", 0},
                          Case{"12a\n", 0}, Case{"-5\n", 0}, Case{"99999999999\n", 0}})
        EXPECT_EQ(ParseLockHolder(c.text), c.pid) << c.text;
}

}  // namespace
}  // namespace gtquery::os

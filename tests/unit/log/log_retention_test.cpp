#include "log/log_retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "log/task_log.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

class LogRetentionTest : public ::testing::Test {
protected:
    std::string Logs() const { return home_.Folder() + "Logs" + kSep; }
    std::string TaskLogs() const { return Logs() + "GTQuery" + kSep; }
    void Make(const std::string& gbkPath) { ASSERT_TRUE(os::WriteFile(gbkPath, "x\r\n")); }
    bool Exists(const std::string& gbkPath) const { return std::filesystem::exists(NativePath(gbkPath)); }

    TempHome home_;
};

// Which files of the three families a KeepDays of 2 removes on 2024-03-15: only what is more than two
// days old, whatever the file's tag or roll number; today's, the future's and other names stay.
TEST_F(LogRetentionTest, RemovesOnlyTheFamiliesFilesOlderThanTheDaysKept) {
    ASSERT_TRUE(os::ForceDirectories(TaskLogs()));
    const std::string task = TaskLogs() + "GTQuery查询服务_";
    struct Case {
        std::string path;
        bool removed;
    };
    const std::vector<Case> cases = {
        {task + "2024-03-15.log", false},               // today
        {task + "2024-03-14.log", false},               // one day old
        {task + "2024-03-13.log", false},               // two days old: kept
        {task + "2024-03-12.log", true},                // three
        {task + "2024-03-12_1.log", true},              // moved aside that day
        {task + "WriteLogError_2023-12-31.log", true},  // the writer's failure notes
        {task + "2024-02-30.log", false},               // no such date: not ours to judge
        {task + "2024-03-16.log", false},               // tomorrow (a clock put back)
        {TaskLogs() + "status-1.json", false},          // not a log
        {TaskLogs() + "other_2024-01-01.log", false},   // another program's
        {Logs() + "CallService_2024-03-01.log", true},
        {Logs() + "CallService_2024-03-15.log", false},
        {Logs() + "QueryGate_2024-03-01.log", true},
        {Logs() + "QueryGate_2024-03-01_2.log", true},
        {Logs() + "QueryGate_2024-03-14.log", false},
        {Logs() + "QueryGate_20240301.log", true},    // a date without dashes is a date too
        {Logs() + "QueryGate_2024-0301.log", false},  // but not half of each
        {Logs() + "theErrorData.txt", false},
    };
    for (const auto& c : cases) Make(c.path);
    const int removed = RemoveOldDailyLogs(TaskDailyLogFamilies(home_.Folder()), 20240315, 2);
    int expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(Exists(c.path), !c.removed) << os::GbkToUtf8(c.path);
        expected += c.removed;
    }
    EXPECT_EQ(removed, expected);
}

TEST_F(LogRetentionTest, KeepDaysZeroKeepsEverythingAndOneKeepsYesterday) {
    ASSERT_TRUE(os::ForceDirectories(TaskLogs()));
    const std::string old = TaskLogs() + "GTQuery查询服务_2000-01-01.log";
    const std::string yesterday = TaskLogs() + "GTQuery查询服务_2024-03-14.log";
    const std::string before = TaskLogs() + "GTQuery查询服务_2024-03-13.log";
    for (const auto& p : {old, yesterday, before}) Make(p);
    EXPECT_EQ(RemoveOldDailyLogs(TaskDailyLogFamilies(home_.Folder()), 20240315, 0), 0);
    EXPECT_TRUE(Exists(old));
    EXPECT_EQ(RemoveOldDailyLogs(TaskDailyLogFamilies(home_.Folder()), 20240315, 1), 2);
    EXPECT_TRUE(Exists(yesterday));
    EXPECT_FALSE(Exists(before));
    EXPECT_FALSE(Exists(old));
    // Folders that do not exist are nothing to remove.
    EXPECT_EQ(RemoveOldDailyLogs({{home_.Folder() + "none" + kSep, "CallService_"}}, 20240315, 1), 0);
}

class TaskLogDaysTest : public ::testing::Test {
protected:
    TaskLogDaysTest() : host_(home_.Folder(), "gtquery-host") {}
    std::string Folder() const { return home_.Folder() + "Logs" + kSep + "GTQuery" + kSep; }
    std::string DayFile(const std::string& date) const { return Folder() + "GTQuery查询服务_" + date + ".log"; }

    TempHome home_;
    AdoptedHost host_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(At(2024, 3, 15, 9, 30, 15, 123), 1000);
};

// The writer calls the new-day hook once for each date it writes, before that date's first line.
TEST_F(TaskLogDaysTest, TheNewDayHookRunsOncePerDateBeforeItsFirstLine) {
    std::mutex lock;
    std::vector<std::string> days;
    std::vector<bool> fileExisted;
    TaskLogOptions options{clock_, 10};
    options.newDay = [&](const std::string& date) {
        std::lock_guard<std::mutex> g(lock);
        days.push_back(date);
        fileExisted.push_back(std::filesystem::exists(NativePath(DayFile(date))));
    };
    TKxWriteLog log("GTQuery查询服务", Folder(), 100.0, options);
    log.WriteFmt(0, "a");
    log.WriteFmt(0, "b");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "b"));
    clock_->Set(At(2024, 3, 16, 0, 0, 1, 0));
    log.WriteFmt(0, "c");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-16"), "c"));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(days, (std::vector<std::string>{"2024-03-15", "2024-03-16"}));
    EXPECT_EQ(fileExisted, (std::vector<bool>{false, false}));
}

// A warning repeated every pass: the first of the day written, then only at 10, 100, ... repeats with
// the count; a new day writes it again; another text is its own.
TEST_F(TaskLogDaysTest, ARepeatedWarningIsWrittenOnceThenCounted) {
    TKxWriteLog log("GTQuery查询服务", Folder(), 100.0, TaskLogOptions{clock_, 10});
    const std::string warning = "资金帐号[1]委托查询分页查询在第1000页停止";
    for (int i = 0; i < 120; ++i) log.WriteRepeated(0, warning);
    log.WriteRepeated(0, "another");
    log.WriteFmt(0, "end of day one");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "end of day one"));
    const std::string day1 = Content(DayFile("2024-03-15"));
    size_t lines = 0;
    for (size_t at = day1.find(warning); at != std::string::npos; at = day1.find(warning, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << day1;  // the first, the 10th, the 100th
    EXPECT_NE(day1.find("已出现10次"), std::string::npos) << day1;
    EXPECT_NE(day1.find("已出现100次"), std::string::npos) << day1;
    EXPECT_NE(day1.find("another"), std::string::npos);
    clock_->Set(At(2024, 3, 16, 9, 0, 0, 0));
    log.WriteRepeated(0, warning);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-16"), warning));
    EXPECT_EQ(Content(DayFile("2024-03-16")).find("已出现"), std::string::npos);
}

TEST_F(TaskLogDaysTest, ARepeatedWarningAboveTheThresholdIsNotCounted) {
    TKxWriteLog log("GTQuery查询服务", Folder(), 100.0, TaskLogOptions{clock_, 10});
    for (int i = 0; i < 10; ++i) log.WriteRepeated(5, "detail");
    log.WriteFmt(0, "marker");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "marker"));
    EXPECT_EQ(Content(DayFile("2024-03-15")).find("detail"), std::string::npos);
}

}  // namespace

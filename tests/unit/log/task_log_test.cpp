#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "log/log_format.h"
#include "log/task_log.h"
#include "platform/child_process.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

const std::string kName = "GTQuery查询服务";

// The system's error code of opening a folder as a file: EISDIR, ERROR_ACCESS_DENIED on Windows.
#ifdef _WIN32
constexpr int kFolderOpenedAsFileCode = 5;
#else
constexpr int kFolderOpenedAsFileCode = 21;
#endif

class TaskLogTest : public ::testing::Test {
protected:
    TaskLogTest() : host_(home_.Folder(), "gtquery-host") {}

    void SetLevel(const std::string& iniText) {
        ASSERT_TRUE(os::WriteFile(home_.Folder() + "KxServerInfo.ini", iniText));
    }

    std::unique_ptr<TKxWriteLog> MakeLog(double sizeMB = 100.0, uint32_t idleMs = 100) {
        return std::make_unique<TKxWriteLog>(kName, Folder(), sizeMB, TaskLogOptions{clock_, idleMs});
    }
    std::string Folder() const { return home_.Folder() + "Logs" + kSep + "GTQuery" + kSep; }
    std::string DayFile(const std::string& date, const std::string& tag = "") const {
        return Folder() + kName + (tag.empty() ? "" : "_" + tag) + "_" + date + ".log";
    }
    std::string Line(const std::string& time, int level, const std::string& text) const {
        return time + "[" + std::to_string(level) + "][" + ThisThreadId() + "]: " + text + "\r\n";
    }

    TempHome home_;
    AdoptedHost host_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(At(2024, 3, 15, 9, 30, 15, 123), 1000);
};

}  // namespace

TEST_F(TaskLogTest, DayFileNameAndLineFormat) {
    SetLevel("[WriteLog]\nLogLevel=5\n");
    auto log = MakeLog();
    EXPECT_EQ(log->Folder(), Folder());
    EXPECT_TRUE(os::DirectoryExists(Folder()));  // created with its parents
    log->WriteFmt(5, "detail text");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "detail text"));
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("093015.123", 5, "detail text"));
    // On disk the name is the Unicode spelling of the GBK name.
    EXPECT_TRUE(std::filesystem::exists(NativePath(DayFile("2024-03-15"))));
    EXPECT_NE(os::GbkToUtf8(kName), kName);
}

TEST_F(TaskLogTest, BlankNameAndFolderTakeTheDefaults) {
    TKxWriteLog log("  ", " ", 100.0, TaskLogOptions{clock_, 100});
    EXPECT_EQ(log.LogName(), "WriteLog");
    EXPECT_EQ(log.Folder(), home_.Folder() + "Logs" + kSep);
    log.WriteFmt(0, "x");
    EXPECT_TRUE(WaitForText(home_.Folder() + "Logs" + kSep + "WriteLog_2024-03-15.log", "x"));
}

TEST_F(TaskLogTest, LevelThresholdFromTheSettingsFile) {
    struct Case {
        const char* ini;  // nullptr: no file
        int threshold;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"[WriteLog]\nOther=3\n", 0},
        {"[Common]\nLogLevel=5\n", 0},
        {"[WriteLog]\nLogLevel=5\n", 5},
        {"[writelog]\nloglevel = 1\n", 1},
        {"[WriteLog]\nLogLevel=high\n", 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(home_.Folder() + "KxServerInfo.ini");
        std::filesystem::remove_all(NativePath(Folder()));
        if (c.ini) SetLevel(c.ini);
        auto log = MakeLog();
        EXPECT_EQ(log->LevelThreshold(), c.threshold) << (c.ini ? c.ini : "no file");
        for (int level = 0; level <= 6; ++level) log->WriteFmt(level, "level " + std::to_string(level));
        log->WriteFmt(0, "end");
        ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "end"));
        const std::string text = Content(DayFile("2024-03-15"));
        for (int level = 0; level <= 6; ++level)
            EXPECT_EQ(text.find("level " + std::to_string(level)) != std::string::npos, level <= c.threshold)
                << (c.ini ? c.ini : "no file") << " level " << level;
    }
}

TEST_F(TaskLogTest, PercentSignsOfTheCallersText) {
    auto log = MakeLog();
    log->WriteFmt(0, "select * from t where name like '%abc%'");
    log->WriteFmt(0, "done 100%%");
    log->WriteFmt(0, "%s %d");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "[%s %d]"));
    EXPECT_EQ(Content(DayFile("2024-03-15")),
              Line("093015.123", 0, "写日志时Format出错,StrFormat=[select * from t where name like '%abc%']") +
                  Line("093015.123", 0, "done 100%") + Line("093015.123", 0, "写日志时Format出错,StrFormat=[%s %d]"));
}

TEST_F(TaskLogTest, WriteTextTrimsAndGoesToTheTagsFile) {
    auto log = MakeLog();
    log->WriteText("  \t note \r\n", " extra ", 0);
    log->WriteText("main", "", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "main"));
    EXPECT_EQ(Content(DayFile("2024-03-15", "extra")), Line("093015.123", 0, "note"));
}

TEST_F(TaskLogTest, MessageQueuedBeforeMidnightGoesToTheNewDaysFileWithItsOwnTime) {
    auto log = MakeLog();
    clock_->Set(At(2024, 3, 15, 23, 59, 59, 0));
    log->WriteFmt(0, "before");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "before"));
    // The write call reads 23:59:59.990; the writer, later, reads the next day.
    clock_->SetThen(At(2024, 3, 15, 23, 59, 59, 990), At(2024, 3, 16, 0, 0, 0, 10));
    log->WriteFmt(0, "late");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-16"), "late"));
    EXPECT_EQ(Content(DayFile("2024-03-16")), Line("235959.990", 0, "late"));
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("235959.000", 0, "before"));
}

TEST_F(TaskLogTest, RestartOnTheSameDayAppendsToTheDayFile) {
    ASSERT_TRUE(os::ForceDirectories(Folder()));
    ASSERT_TRUE(os::WriteFile(DayFile("2024-03-15"), "earlier run\r\n"));
    auto log = MakeLog();
    log->WriteFmt(0, "again");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "again"));
    EXPECT_EQ(Content(DayFile("2024-03-15")), "earlier run\r\n" + Line("093015.123", 0, "again"));
}

TEST_F(TaskLogTest, FileAboveTheLimitIsMovedAsideToTheFirstFreeNumber) {
    ASSERT_TRUE(os::ForceDirectories(Folder()));
    const std::string big(2000, 'x');
    ASSERT_TRUE(os::WriteFile(DayFile("2024-03-15"), big));
    ASSERT_TRUE(os::WriteFile(Folder() + kName + "_2024-03-15_1.log", "one"));
    ASSERT_TRUE(os::WriteFile(Folder() + kName + "_2024-03-15_2.log", "two"));
    const std::string third = Folder() + kName + "_2024-03-15_3.log";
    const std::string fourth = Folder() + kName + "_2024-03-15_4.log";
    clock_->SetTick(100000);
    auto log = MakeLog(0.001);  // 1048 bytes

    log->WriteFmt(0, "first");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "first"));
    EXPECT_EQ(Content(third), big);
    EXPECT_EQ(Content(Folder() + kName + "_2024-03-15_1.log"), "one");
    EXPECT_EQ(Content(Folder() + kName + "_2024-03-15_2.log"), "two");
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("093015.123", 0, "first"));

    // The size is looked at no more than once a minute: growth by another writer of the shared file
    // is seen at the next timed check.
    {
        os::AppendFile other;
        ASSERT_TRUE(other.Open(DayFile("2024-03-15")));
        ASSERT_TRUE(other.Write(std::string(1100, 'y')));
    }
    clock_->AdvanceTick(30000);
    log->WriteFmt(0, "within the minute");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "within the minute"));
    EXPECT_FALSE(os::FileExists(fourth));

    clock_->AdvanceTick(30001);
    log->WriteFmt(0, "after the minute");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "after the minute"));
    EXPECT_NE(Content(fourth).find("within the minute"), std::string::npos);
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("093015.123", 0, "after the minute"));
    EXPECT_EQ(Content(third), big);
}

// A flood of lines within one minute still moves the file aside at the limit: no file grows beyond
// the limit by more than the line that crossed it.
TEST_F(TaskLogTest, AFloodWithinAMinuteKeepsEveryFileNearTheLimit) {
    clock_->SetTick(100000);
    auto log = MakeLog(0.001);  // 1048 bytes
    const std::string text(200, 'f');
    for (int i = 0; i < 40; ++i) log->WriteFmt(0, text + std::to_string(i));
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), text + "39"));
    const size_t longest = Line("093015.123", 0, text + "39").size();
    int files = 0;
    int64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NativePath(Folder()))) {
        const int64_t size = int64_t(entry.file_size());
        EXPECT_LE(size, 1048 + int64_t(longest)) << entry.path();
        total += size;
        ++files;
    }
    EXPECT_GE(files, 8);
    EXPECT_EQ(total, 40 * int64_t(longest) - 10 * 1);  // every line kept: ten of them have a one-digit number
}

TEST_F(TaskLogTest, UnwritableMessageIsTriedTwentyTimesThenNoted) {
    ASSERT_TRUE(os::ForceDirectories(Folder()));
    // A folder where the day file should be: opening it fails.
    ASSERT_TRUE(os::ForceDirectories(DayFile("2024-03-15", "bad")));
    auto log = MakeLog();
    const int before = clock_->NowCalls();
    log->WriteText("cannot be written", "bad", 0);
    const std::string notes = Folder() + kName + "_WriteLogError_2024-03-15.log";
    ASSERT_TRUE(WaitForText(notes, "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return log->Writer().Passes() >= 2 && log->QueuedCount() == 0; }));
    const std::string text = Content(notes);
    // One note, stamped by the writer thread, carrying the system's reason.
    EXPECT_EQ(text.rfind("093015.123[0][", 0), 0u) << text;
    EXPECT_NE(text.find("]: WriteLog失败:System Error.  Code: " + std::to_string(kFolderOpenedAsFileCode) + ".\r\n" +
                        os::SystemErrorMessage(kFolderOpenedAsFileCode) + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("WriteLog失败"), text.rfind("WriteLog失败"));
    EXPECT_EQ(text.find("[" + ThisThreadId() + "]"), std::string::npos);
    EXPECT_EQ(text.find("cannot be written"), std::string::npos);
    // Every attempt reads the clock once: the stamp, 20 attempts, the note's stamp and its write.
    EXPECT_EQ(clock_->NowCalls() - before, 1 + 20 + 1 + 1);

    // Messages behind a failing one still get written, and the tag's file works once it can.
    std::filesystem::remove(NativePath(DayFile("2024-03-15", "bad")));
    log->WriteText("now it can", "bad", 0);
    EXPECT_TRUE(WaitForText(DayFile("2024-03-15", "bad"), "now it can"));
}

TEST_F(TaskLogTest, FolderThatCannotBeCreatedNeverStopsTheCaller) {
    ASSERT_TRUE(os::WriteFile(home_.Folder() + "blocker", "a file, not a folder"));
    {
        TKxWriteLog log(kName, home_.Folder() + "blocker" + kSep + "Logs" + kSep, 100.0, TaskLogOptions{clock_, 100});
        for (int i = 0; i < 50; ++i) log.WriteFmt(0, "line " + std::to_string(i));
        // The writer keeps retrying and queueing notes; the caller is never held.
        ASSERT_TRUE(WaitUntil([&] { return clock_->NowCalls() > 100; }));
    }  // and freeing the log does not wait for the backlog
    EXPECT_FALSE(os::DirectoryExists(home_.Folder() + "blocker" + kSep + "Logs" + kSep));
}

TEST_F(TaskLogTest, MessagesStillQueuedAtDestructionAreLost) {
    {
        auto log = MakeLog(100.0, 3600000);  // the writer rests an hour after each drain
        ASSERT_TRUE(WaitUntil([&] { return log->Writer().Passes() >= 1; }));
        log->WriteFmt(0, "never written");
        EXPECT_EQ(log->QueuedCount(), 1u);
    }
    EXPECT_FALSE(os::FileExists(DayFile("2024-03-15")));
}

#ifndef _WIN32
// A writer held up by the system (here: the day file is a FIFO nobody reads, so opening it blocks)
// does not hold up the destructor beyond its bounded wait; the thread ends once it is let go.
TEST_F(TaskLogTest, TheDestructorDoesNotWaitForAWriterHeldUpByTheSystem) {
    os::IgnoreBrokenPipe();
    ASSERT_TRUE(os::ForceDirectories(Folder()));
    const std::string fifo = os::GbkToUtf8(DayFile("2024-03-15"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto log = MakeLog();
    log->WriteFmt(0, "blocked");
    ASSERT_TRUE(WaitUntil([&] { return log->QueuedCount() == 0; }));  // the writer has taken it
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    std::thread destroyer([&] {
        log.reset();
        destroyed.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Let the writer go (a reader that stays open for the rest of the process), whatever happened.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader, 0);
    destroyer.join();
    EXPECT_TRUE(returned) << "the destructor waited for the blocked writer";
}
#endif

TEST_F(TaskLogTest, CallersOnManyThreadsEachGetTheirOwnThreadId) {
    SetLevel("[WriteLog]\nLogLevel=5\n");
    auto log = MakeLog();
    std::vector<std::string> ids(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < ids.size(); ++t)
        threads.emplace_back([&, t] {
            ids[t] = ThisThreadId();
            for (int i = 0; i < 100; ++i) log->WriteFmt(5, "t" + std::to_string(t) + " #" + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    log->WriteFmt(0, "end");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "]: end\r\n"));
    const std::string text = Content(DayFile("2024-03-15"));
    for (size_t t = 0; t < ids.size(); ++t)
        for (int i : {0, 99})
            EXPECT_NE(text.find("[5][" + ids[t] + "]: t" + std::to_string(t) + " #" + std::to_string(i) + "\r\n"),
                      std::string::npos);
}

// The process-wide task log: created once, reached through TaskLog and LogTask.
TEST(TaskLogAccessor, CreatedOnceAndWrittenThroughLogTask) {
    if (TaskLog()) GTEST_SKIP() << "the process-wide log exists already (repeated run)";
    TempHome home;
    AdoptedHost host(home.Folder(), "gtquery-host");
    LogTask(0, "nobody hears this");  // no log yet: nothing happens
    CreateGTQueryTaskLog();
    TKxWriteLog* first = TaskLog();
    ASSERT_NE(first, nullptr);
    CreateTaskLog("other", home.Folder() + "elsewhere/", 1.0);
    EXPECT_EQ(TaskLog(), first);
    EXPECT_EQ(first->LogName(), kName);
    const std::string folder = home.Folder() + "Logs" + kSep + "GTQuery" + kSep;
    EXPECT_EQ(first->Folder(), folder);
    LogTask(0, "through the accessor");
    const std::string file = folder + kName + "_" + LogDate(os::NowLocal()) + ".log";
    ASSERT_TRUE(WaitUntil([&] {
        return Content(file).find("through the accessor") != std::string::npos ||
               Content(folder + kName + "_" + LogDate(os::NowLocal()) + ".log").find("through the accessor") !=
                   std::string::npos;
    }));
    EXPECT_EQ(Content(file).find("nobody hears this"), std::string::npos);
}

TEST_F(TaskLogTest, DayFileThatCouldNotBeOpenedAtTheDateChangeIsOpenedLater) {
    auto log = MakeLog();
    clock_->Set(At(2024, 3, 15, 23, 59, 0, 0));
    log->WriteFmt(0, "before");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "before"));
    const std::filesystem::path native = NativePath(DayFile("2024-03-16"));
    std::filesystem::create_directories(native);  // the new day's file cannot be opened
    clock_->Set(At(2024, 3, 16, 0, 0, 1, 0));
    log->WriteFmt(0, "lost at the change");
    ASSERT_TRUE(WaitForText(Folder() + kName + "_WriteLogError_2024-03-16.log", "WriteLog失败:"));
    std::filesystem::remove(native);
    log->WriteFmt(0, "recovered");
    ASSERT_TRUE(WaitForText(DayFile("2024-03-16"), "recovered"));
    EXPECT_EQ(Content(DayFile("2024-03-16")), Line("000001.000", 0, "recovered"));
}

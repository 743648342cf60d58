/*
 * Runs the framework log in a temporary host folder and checks which lines end up in which files.
 * Write only hands a note over and another thread fills the file, so the tests wait until the last
 * text shows up and then compare contents. The level threshold and the text decide whether a note
 * is kept, its tag and the clock's day choose the file, and the size limit may move that file
 * aside. The threshold comes from an ini file beside the host's executable, so it is written
 * before the log is built.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "log/framework_log.h"
#include "log/log_format.h"
#include "platform/child_process.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

// The adopted host makes the default log folder and settings file fall inside the temporary home.
// The clock stands still until a test moves it, so whole lines can be compared, stamps included.
class FrameworkLogTest : public ::testing::Test {
protected:
    FrameworkLogTest() : host_(home_.Folder(), "gtquery-host") {}

    // Reaches a log built afterwards, or a running one once it reads its settings again.
    void SetLevel(int level) {
        ASSERT_TRUE(
            os::WriteFile(home_.Folder() + "gtquery-host.ini", "[common]\nLogLevel=" + std::to_string(level) + "\n"));
    }
    // The empty folder and settings name select the defaults, Logs and gtquery-host.ini under the
    // home. At 200 MB nothing is moved aside; tests of the limit pass 0.001, which is 1048 bytes.
    std::unique_ptr<TkxWriteLogEx> MakeLog(double sizeMB = 200.0) {
        return std::make_unique<TkxWriteLogEx>("CallService", "", sizeMB, "", clock_);
    }
    // The tag goes between name and date: A gives CallService_A_2024-03-15.log.
    std::string DayFile(const std::string& date, const std::string& tag = "") const {
        return home_.Folder() + "Logs" + kSep + "CallService" + (tag.empty() ? "" : "_" + tag) + "_" + date + ".log";
    }
    // The thread id in a line is that of the thread calling Write, not of the one filling the
    // file. The expected text therefore has to be built on the thread that wrote the note.
    std::string Line(const std::string& stamp, int level, const std::string& text) const {
        return "[" + std::to_string(os::CurrentProcessId()) + "]" + stamp + "[" + std::to_string(level) + "][" +
               ThisThreadId() + "]: " + text + "\r\n";
    }

    // The order matters: host_ is built from home_'s folder, and is destroyed before that folder
    // goes.
    TempHome home_;
    AdoptedHost host_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(At(2024, 3, 15, 9, 30, 15, 123), 1000);
};

}  // namespace

TEST_F(FrameworkLogTest, DayFileNameAndLineFormat) {
    auto log = MakeLog();
    EXPECT_EQ(log->Folder(), home_.Folder() + "Logs" + kSep);
    EXPECT_EQ(FrameworkLogProcessId(), std::to_string(os::CurrentProcessId()));
    log->Write("framework note", "", 0);
    // A negative level passes the threshold of 0 and is written as 0.
    log->Write("negative level", "", -3);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "negative level"));
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("2024-03-15 09:30:15.123", 0, "framework note") +
                                                  Line("2024-03-15 09:30:15.123", 0, "negative level"));
}

// A given settings name wins once trimmed; a blank one falls back to the executable's name. That
// name is compared whole, without regard to case and without .exe, so OVestrel takes the shared
// KxServerInfo.ini while vestrel2 keeps its own vestrel2.ini.
TEST(FrameworkLogSettings, SettingsFileOfTheRunningExecutable) {
    struct Case {
        const char* exe;
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"vestrel", "", "KxServerInfo.ini"},
        {"OVestrel", "", "KxServerInfo.ini"},
        {"myquorvel2", "", "KxServerInfo.ini"},
        {"vestrel2", "", "vestrel2.ini"},
        {"gtquery-host", "  ", "gtquery-host.ini"},
        {"gtquery-host", " own.ini ", "own.ini"},
        {"vestrel", "other.ini", "other.ini"},
        // A Windows host names its executable with the extension.
        {"gtquery-host.exe", "", "gtquery-host.ini"},
        {"Vestrel.EXE", "", "KxServerInfo.ini"},
        {"ovestrel.exe", "", "KxServerInfo.ini"},
        {"myquorvel2.exe", "", "KxServerInfo.ini"},
        {"vestrel2.exe", "", "vestrel2.ini"},
    };
    TempHome home;
    for (const auto& c : cases) {
        // The host is adopted before the log is built, and both end with the round, so each case
        // sees its own executable name.
        AdoptedHost host(home.Folder(), c.exe);
        TkxWriteLogEx log("x", home.Folder() + "Logs/", 1.0, c.given);
        EXPECT_EQ(log.SettingsFile(), home.Folder() + c.expected) << c.exe << " / " << c.given;
        EXPECT_EQ(log.LogName(), "x");
    }
    AdoptedHost host(home.Folder(), "vestrel");
    ASSERT_TRUE(os::WriteFile(home.Folder() + "KxServerInfo.ini", "[COMMON]\nloglevel=7\n[WriteLog]\nLogLevel=2\n"));
    // Section and key are matched without regard to case, so [COMMON] loglevel gives 7. The 2
    // under [WriteLog] is ignored, although a blank log name turns into WriteLog.
    TkxWriteLogEx log(" ", "", 1.0, "");
    EXPECT_EQ(log.LevelThreshold(), 7);
    EXPECT_EQ(log.LogName(), "WriteLog");
}

TEST_F(FrameworkLogTest, LevelThresholdMissingFileOrKeyIsZero) {
    struct Case {
        const char* ini;
        int threshold;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"[common]\nOther=1\n", 0},
        {"[WriteLog]\nLogLevel=5\n", 0},
        {"[common]\nLogLevel=5\n", 5},
    };
    for (const auto& c : cases) {
        // Files of the round before would otherwise satisfy the wait below at once and mix their
        // levels into this round's text.
        std::filesystem::remove(home_.Folder() + "gtquery-host.ini");
        std::filesystem::remove_all(NativePath(home_.Folder() + "Logs"));
        if (c.ini) {
            ASSERT_TRUE(os::WriteFile(home_.Folder() + "gtquery-host.ini", c.ini));
        }
        auto log = MakeLog();
        EXPECT_EQ(log->LevelThreshold(), c.threshold);
        // With a threshold of 5, levels 0 to 5 are kept and 6 is dropped. The closing note has
        // level 0, so it passes at every threshold tested.
        for (int level = 0; level <= 6; ++level) log->Write("level " + std::to_string(level), "", level);
        log->Write("end", "", 0);
        ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "end"));
        const std::string text = Content(DayFile("2024-03-15"));
        for (int level = 0; level <= 6; ++level)
            EXPECT_EQ(text.find("level " + std::to_string(level)) != std::string::npos, level <= c.threshold)
                << (c.ini ? c.ini : "no file") << " level " << level;
    }
}

TEST_F(FrameworkLogTest, ThresholdIsReadAgainAfterTenSeconds) {
    SetLevel(0);
    auto log = MakeLog();
    SetLevel(5);
    // Judged when it is written: the log still holds 0 although the file already says 5, and the
    // later change does not bring the note back.
    log->Write("dropped at 0", "", 3);
    // One millisecond past the ten seconds, counted from the reading at construction, since the
    // tick has not moved until now.
    clock_->AdvanceTick(10001);
    ASSERT_TRUE(WaitUntil([&] { return log->LevelThreshold() == 5; }));
    log->Write("written at 5", "", 3);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "written at 5"));
    EXPECT_EQ(Content(DayFile("2024-03-15")).find("dropped at 0"), std::string::npos);
}

// Blanking needs the tag at the very start of the note and a closing tag, and it stops at the
// first closing tag. Length is counted in bytes: the two Chinese characters take four in GBK and
// become four spaces.
TEST_F(FrameworkLogTest, SessionIdIsBlankedWithTheSameLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"<vc_session_id>AB12xy</vc_session_id><a>1</a>", "<vc_session_id>      </vc_session_id><a>1</a>"},
        {"<vc_session_id>会话</vc_session_id>", "<vc_session_id>    </vc_session_id>"},
        {"<vc_session_id></vc_session_id>rest", "<vc_session_id></vc_session_id>rest"},
        {"<vc_session_id>no closing tag", "<vc_session_id>no closing tag"},
        {"<a>1</a><vc_session_id>kept</vc_session_id>", "<a>1</a><vc_session_id>kept</vc_session_id>"},
        {"<vc_session_id>a</vc_session_id>x</vc_session_id>", "<vc_session_id> </vc_session_id>x</vc_session_id>"},
    };
    auto log = MakeLog();
    for (const auto& c : cases) log->Write(c.first, "", 0);
    log->Write("end", "", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "end"));
    std::string expected;
    for (const auto& c : cases) expected += Line("2024-03-15 09:30:15.123", 0, c.second);
    expected += Line("2024-03-15 09:30:15.123", 0, "end");
    EXPECT_EQ(Content(DayFile("2024-03-15")), expected);
}

// All notes have level 0, so only their text can drop them. Below 5, a lower-case "select"
// anywhere is enough, even inside "reselected"; upper case passes, and so does a text that opens
// with the vc_select_sql tag. Thresholds 4 and 5 mark the two sides of the limit.
TEST_F(FrameworkLogTest, SelectTextsOnlyAtDetailThreshold) {
    const char* texts[] = {"select * from t", "SELECT upper case", "<vc_select_sql>select 1</vc_select_sql>",
                           "reselected"};
    for (int threshold : {0, 4, 5}) {
        std::filesystem::remove_all(NativePath(home_.Folder() + "Logs"));
        SetLevel(threshold);
        auto log = MakeLog();
        for (const char* t : texts) log->Write(t, "", 0);
        log->Write("end", "", 0);
        ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "end"));
        const std::string text = Content(DayFile("2024-03-15"));
        EXPECT_EQ(text.find("select * from t") != std::string::npos, threshold >= 5) << threshold;
        EXPECT_EQ(text.find("reselected") != std::string::npos, threshold >= 5) << threshold;
        EXPECT_NE(text.find("SELECT upper case"), std::string::npos) << threshold;
        EXPECT_NE(text.find("<vc_select_sql>select 1"), std::string::npos) << threshold;
    }
}

TEST_F(FrameworkLogTest, TwoFileTagsGiveTwoFiles) {
    auto log = MakeLog();
    log->Write("main", "", 0);
    log->Write("first A", "A", 0);
    // Tags are trimmed, so this goes to the same file as A.
    log->Write("second A", " A ", 0);
    log->Write("B", "B", 0);
    // Each file is awaited by itself: a line in one says nothing about how far another has come.
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15", "A"), "second A"));
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15", "B"), "B"));
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "main"));
    EXPECT_EQ(Content(DayFile("2024-03-15", "A")),
              Line("2024-03-15 09:30:15.123", 0, "first A") + Line("2024-03-15 09:30:15.123", 0, "second A"));
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("2024-03-15 09:30:15.123", 0, "main"));
}

TEST_F(FrameworkLogTest, MidnightAndMoveAside) {
    ASSERT_TRUE(os::ForceDirectories(home_.Folder() + "Logs" + kSep));
    const std::string big(2000, 'x');
    // 2000 bytes is above the limit of 1048, so the file has to move before the first line is
    // added. Number 1 is taken, which makes it number 2.
    ASSERT_TRUE(os::WriteFile(DayFile("2024-03-15"), big));
    ASSERT_TRUE(os::WriteFile(home_.Folder() + "Logs" + kSep + "CallService_2024-03-15_1.log", "one"));
    clock_->SetTick(100000);
    clock_->Set(At(2024, 3, 15, 23, 59, 59, 0));
    auto log = MakeLog(0.001);
    log->Write("before", "", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "before"));
    EXPECT_EQ(Content(home_.Folder() + "Logs" + kSep + "CallService_2024-03-15_2.log"), big);
    EXPECT_EQ(Content(home_.Folder() + "Logs" + kSep + "CallService_2024-03-15_1.log"), "one");
    EXPECT_EQ(Content(DayFile("2024-03-15")), Line("2024-03-15 23:59:59.000", 0, "before"));

    // The first reading becomes the line's stamp and a later one picks the file, so a note stamped
    // just before midnight lands in the new day's file. The log must not read the clock between
    // this call and the stamp, or the first time would be used up.
    clock_->SetThen(At(2024, 3, 15, 23, 59, 59, 990), At(2024, 3, 16, 0, 0, 0, 10));
    log->Write("late", "", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-16"), "late"));
    EXPECT_EQ(Content(DayFile("2024-03-16")), Line("2024-03-15 23:59:59.990", 0, "late"));
}

// A flood of notes within one minute still moves the file aside at the limit: no file grows beyond
// the limit by more than the line that crossed it, and every line is kept.
TEST_F(FrameworkLogTest, AFloodWithinAMinuteKeepsEveryFileNearTheLimit) {
    clock_->SetTick(100000);
    auto log = MakeLog(0.001);  // 1048 bytes
    const std::string text(200, 'f');
    for (int i = 10; i < 50; ++i) log->Write(text + std::to_string(i), "", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), text + "49"));
    // The numbers 10 to 49 all have two digits, so every line has this same size.
    const size_t line = Line("2024-03-15 09:30:15.123", 0, text + "49").size();
    int files = 0;
    int64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NativePath(home_.Folder() + "Logs" + kSep))) {
        const int64_t size = int64_t(entry.file_size());
        EXPECT_LE(size, 1048 + int64_t(line)) << entry.path();
        total += size;
        ++files;
    }
    // A line is over 230 bytes, so the fifth one crosses 1048 and a file holds at most five. 40
    // lines thus need at least 8 files.
    EXPECT_GE(files, 8);
    // The exact sum shows that no line was lost or written twice while files were moved.
    EXPECT_EQ(total, 40 * int64_t(line));
}

TEST_F(FrameworkLogTest, LinesWaitInTheBatchWhileTheFileCannotBeOpened) {
    auto log = MakeLog();
    log->Write("probe", "T", 0);  // creates the tag's writer and its file
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15", "T"), "probe"));
    const std::filesystem::path native = NativePath(DayFile("2024-03-15", "T"));
    // The file is opened anew for each write, so swapping it for a folder hits the very next note.
    // The probe line goes with the deleted file and is not expected at the end.
    std::filesystem::remove(native);
    std::filesystem::create_directory(native);  // opening now fails
    log->Write("kept", "T", 0);
    log->Write("also", "", 0);  // the main file is not held up
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "also"));
    std::filesystem::remove(native);
    // The held line is written ahead of this one once the path is free again, so order within the
    // file is kept.
    log->Write("next", "T", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15", "T"), "next"));
    EXPECT_EQ(Content(DayFile("2024-03-15", "T")),
              Line("2024-03-15 09:30:15.123", 0, "kept") + Line("2024-03-15 09:30:15.123", 0, "next"));
}

// This log is one shared object and runs on the system clock, not on the fixture's. Its file is
// therefore looked up under today's real date.
TEST_F(FrameworkLogTest, CallServiceLogIsTheServiceLayersLog) {
    TkxWriteLogEx& log = CallServiceLog();
    EXPECT_EQ(&log, &CallServiceLog());
    EXPECT_EQ(log.LogName(), "CallService");
    EXPECT_EQ(log.Folder(), home_.Folder() + "Logs" + kSep);
    EXPECT_EQ(log.SettingsFile(), home_.Folder() + "gtquery-host.ini");
    log.Write("service note", "", 0);
    EXPECT_TRUE(WaitUntil([&] {
        return Content(home_.Folder() + "Logs" + kSep + "CallService_" + LogDate(os::NowLocal()) + ".log")
                   .find("service note") != std::string::npos;
    }));
}

TEST_F(FrameworkLogTest, RestartOnTheSameDayAppends) {
    ASSERT_TRUE(os::ForceDirectories(home_.Folder() + "Logs" + kSep));
    ASSERT_TRUE(os::WriteFile(DayFile("2024-03-15"), "earlier run\r\n"));
    auto log = MakeLog();
    log->Write("again", "", 0);
    ASSERT_TRUE(WaitForText(DayFile("2024-03-15"), "again"));
    EXPECT_EQ(Content(DayFile("2024-03-15")), "earlier run\r\n" + Line("2024-03-15 09:30:15.123", 0, "again"));
}

TEST_F(FrameworkLogTest, FolderThatCannotBeCreatedNeverStopsTheCaller) {
    // A plain file in the place of the parent folder makes creating Logs below it fail on every
    // platform.
    ASSERT_TRUE(os::WriteFile(home_.Folder() + "blocker", "a file, not a folder"));
    {
        const std::string folder = home_.Folder() + "blocker" + kSep + "Logs";
        TkxWriteLogEx log("CallService", folder, 200.0, "", clock_);
        EXPECT_EQ(log.Folder(), folder + kSep);
        // Odd numbers go to a tagged file and even ones to the main file, so both kinds meet the
        // missing folder. The enclosing block ends the log here, which puts its destructor to the
        // test as well.
        for (int i = 0; i < 100; ++i) log.Write("line " + std::to_string(i), i % 2 ? "odd" : "", 0);
    }
    EXPECT_FALSE(os::DirectoryExists(home_.Folder() + "blocker" + kSep + "Logs" + kSep));
}

#ifdef __linux__
namespace {
// Whether a thread of this process waits in the opening of a FIFO that nobody reads.
bool AThreadWaitsForAFifoReader() {
    // Linux lists one folder per thread here, and its wchan names the kernel function the thread
    // sleeps in. A wchan that cannot be opened is passed over, so the answer may be false on a
    // system that hides it.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (std::ifstream wchan(task.path() / "wchan"); wchan) {
            std::string where;
            std::getline(wchan, where);
            if (where == "wait_for_partner") return true;
        }
    return false;
}
}  // namespace

// A per-file writer held up by the system (here: the day file is a FIFO nobody reads, so opening it
// blocks) does not hold up the destructor beyond its bounded wait; the thread ends once it is let go.
TEST_F(FrameworkLogTest, TheDestructorDoesNotWaitForAWriterHeldUpByTheSystem) {
    // Writing to a FIFO whose reader has gone raises SIGPIPE, which by default ends the whole
    // process.
    os::IgnoreBrokenPipe();
    ASSERT_TRUE(os::ForceDirectories(home_.Folder() + "Logs" + kSep));
    // The log's paths are GBK text, while mkfifo and open are given the UTF-8 name under which the
    // log's file is found.
    const std::string fifo = os::GbkToUtf8(DayFile("2024-03-15"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto log = MakeLog();
    log->Write("blocked", "", 0);
    // The destructor may only start once the writer is really stuck in the opening; earlier, it
    // could return quickly without proving anything.
    if (!WaitUntil([] { return AThreadWaitsForAFifoReader(); })) {
        // A non-blocking open for reading succeeds at once and completes the writer's waiting
        // open. It is needed before skipping too, as the log is still destroyed on the way out.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(reader, 0);
        GTEST_SKIP() << "the system does not show where its threads wait";
    }
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    // Destroying on a separate thread turns an endless wait into a failed check. The future is
    // there because a std::thread cannot be joined with a time limit.
    std::thread destroyer([&] {
        log.reset();
        destroyed.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Let the writer go (a reader that stays open for the rest of the process), whatever happened.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader, 0);
    // Joined only after the reader is open: a destructor that did wait for the writer can then
    // finish, and the test reports it instead of hanging.
    destroyer.join();
    EXPECT_TRUE(returned) << "the destructor waited for the blocked writer";
}
#endif

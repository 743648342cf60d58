// The daily rolling file the logs and the gateway trace write through, with its handle kept open (the
// task log) and opened for each write (the framework log, the trace): the same names, numbers and
// limits either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/failure.h"
#include "log/daily_file.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

const char* KindName(DailyFile::Handle h) { return h == DailyFile::Handle::KeepOpen ? "KeepOpen" : "OpenPerWrite"; }

class DailyFileTest : public ::testing::TestWithParam<DailyFile::Handle> {
protected:
    std::unique_ptr<DailyFile> Make(const std::string& date, double sizeMB = 0.001) {  // 1048 bytes
        auto f = std::make_unique<DailyFile>(Base(), date, sizeMB, GetParam(), clock_);
        f->OpenCurrent();
        return f;
    }
    std::string Base() const { return home_.Folder() + "day"; }
    std::string Name(const std::string& date, int n = 0) const {
        return Base() + "_" + date + (n ? "_" + std::to_string(n) : "") + ".log";
    }
    void AppendByOther(const std::string& path, const std::string& bytes) {
        os::AppendFile other;
        ASSERT_TRUE(other.Open(path));
        ASSERT_TRUE(other.Write(bytes));
    }

    TempHome home_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(At(2024, 3, 15, 9, 30, 15, 123), 100000);
};

}  // namespace

TEST_P(DailyFileTest, MovedAsideAtTheLimitToTheFirstFreeNumber) {
    const std::string big(2000, 'x');
    ASSERT_TRUE(os::WriteFile(Name("2024-03-15"), big));
    ASSERT_TRUE(os::WriteFile(Name("2024-03-15", 1), "one"));
    auto f = Make("2024-03-15");
    EXPECT_EQ(f->Path(), Name("2024-03-15"));

    // Never measured yet: the first check is due, finds the file above the limit and skips number 1.
    ASSERT_TRUE(f->SizeCheckDue());
    f->CheckSize();
    EXPECT_EQ(Content(Name("2024-03-15", 2)), big);
    EXPECT_EQ(Content(Name("2024-03-15", 1)), "one");
    EXPECT_EQ(Content(Name("2024-03-15")), "");
    EXPECT_EQ(f->RollNumber(), 3);
    EXPECT_FALSE(f->SizeCheckDue());

    // What is written through the file counts at once: up to the limit no check is due, past it one is.
    f->Write(std::string(1000, 'a'));
    EXPECT_EQ(Content(Name("2024-03-15")), std::string(1000, 'a'));  // no buffering
    EXPECT_FALSE(f->SizeCheckDue());
    EXPECT_FALSE(f->SizeCheckDue(48));
    EXPECT_TRUE(f->SizeCheckDue(49));  // pending bytes about to go there count too
    f->Write(std::string(49, 'b'));
    ASSERT_TRUE(f->SizeCheckDue());
    f->CheckSize();
    EXPECT_EQ(Content(Name("2024-03-15", 3)), std::string(1000, 'a') + std::string(49, 'b'));
    EXPECT_EQ(f->RollNumber(), 4);

    // Growth by another writer of the shared file is seen at the next timed check only: more than a
    // minute after the last one, even across the tick count's wrap.
    AppendByOther(Name("2024-03-15"), big);
    clock_->AdvanceTick(60000);
    EXPECT_FALSE(f->SizeCheckDue());
    clock_->SetTick(100000 + 60001);
    ASSERT_TRUE(f->SizeCheckDue());
    f->CheckSize();
    EXPECT_EQ(Content(Name("2024-03-15", 4)), big);
    f->Write("after\r\n");
    EXPECT_EQ(Content(Name("2024-03-15")), "after\r\n");

    clock_->SetTick(0xFFFFFF00u);
    f->CheckSize();  // below the limit: measured, nothing moves
    EXPECT_EQ(f->RollNumber(), 5);
    clock_->SetTick(100);
    EXPECT_FALSE(f->SizeCheckDue());
    clock_->SetTick(60000);
    EXPECT_TRUE(f->SizeCheckDue());
}

TEST_P(DailyFileTest, TheDayChangeStartsANewFileAndTheNumbersAgain) {
    auto f = Make("2024-03-15");
    f->Write(std::string(2000, 'x'));
    f->CheckSize();
    ASSERT_EQ(f->RollNumber(), 2);
    EXPECT_FALSE(f->ChangeDate("2024-03-15"));
    EXPECT_EQ(f->Path(), Name("2024-03-15"));

    // The new day's file exists already (a restart): writing goes on at its end, and its size counts.
    ASSERT_TRUE(os::WriteFile(Name("2024-03-16"), std::string(1040, 'y')));
    ASSERT_TRUE(f->ChangeDate("2024-03-16"));
    EXPECT_EQ(f->Path(), Name("2024-03-16"));
    EXPECT_EQ(f->Date(), "2024-03-16");
    EXPECT_EQ(f->RollNumber(), 1);
    EXPECT_FALSE(f->SizeCheckDue());
    f->Write("new day\r\n");
    EXPECT_EQ(Content(Name("2024-03-16")), std::string(1040, 'y') + "new day\r\n");
    ASSERT_TRUE(f->SizeCheckDue());
    f->CheckSize();
    EXPECT_EQ(Content(Name("2024-03-16", 1)), std::string(1040, 'y') + "new day\r\n");
    EXPECT_FALSE(os::FileExists(Name("2024-03-15", 2)));

    // A day with no file yet gets an empty one at the change.
    ASSERT_TRUE(f->ChangeDate("2024-03-17"));
    EXPECT_TRUE(os::FileExists(Name("2024-03-17")));
    EXPECT_EQ(Content(Name("2024-03-17")), "");
}

// The gateway trace's numbering: from 0, running on across days instead of starting again.
TEST_P(DailyFileTest, NumbersThatRunOnAcrossDaysStartWhereTheyAreTold) {
    DailyFile f(Base(), "2024-03-15", 0.001, GetParam(), clock_, DailyFileRolls{0, false});
    f.OpenCurrent();
    const auto numbered = [&](const std::string& date, int n) {
        return Base() + "_" + date + "_" + std::to_string(n) + ".log";
    };
    f.Write(std::string(2000, 'x'));
    f.CheckSize();
    EXPECT_EQ(Content(numbered("2024-03-15", 0)), std::string(2000, 'x'));
    EXPECT_EQ(f.RollNumber(), 1);
    ASSERT_TRUE(f.ChangeDate("2024-03-16"));
    EXPECT_EQ(f.RollNumber(), 1);
    f.Write(std::string(2000, 'y'));
    f.CheckSize();
    EXPECT_EQ(Content(numbered("2024-03-16", 1)), std::string(2000, 'y'));
    EXPECT_FALSE(os::FileExists(numbered("2024-03-16", 0)));
    EXPECT_EQ(f.RollNumber(), 2);
}

TEST_P(DailyFileTest, AFileThatCannotBeOpenedFailsWithTheSystemsReason) {
    std::filesystem::create_directories(NativePath(Name("2024-03-15")));  // a folder where the file goes
    DailyFile f(Base(), "2024-03-15", 1.0, GetParam(), clock_);
    if (GetParam() == DailyFile::Handle::KeepOpen) {
        EXPECT_THROW(f.OpenCurrent(), Failure);
        EXPECT_THROW(f.EnsureOpen(), Failure);
    } else {
        f.OpenCurrent();  // the failure shows at the write
        f.EnsureOpen();
    }
    try {
        f.Write("lost\r\n");
        ADD_FAILURE() << "written into a folder";
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(f.TryWrite("lost too\r\n"));
    std::filesystem::remove(NativePath(Name("2024-03-15")));
    f.EnsureOpen();
    f.Write("kept\r\n");
    EXPECT_TRUE(f.TryWrite("and this\r\n"));
    EXPECT_EQ(Content(Name("2024-03-15")), "kept\r\nand this\r\n");
}

INSTANTIATE_TEST_SUITE_P(Handles, DailyFileTest,
                         ::testing::Values(DailyFile::Handle::KeepOpen, DailyFile::Handle::OpenPerWrite),
                         [](const auto& info) { return std::string(KindName(info.param)); });

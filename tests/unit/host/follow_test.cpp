#include "host_follow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/temp_home.h"
#include "platform/os/os.h"

namespace gtquery::host {
namespace {

// The task log as its writer leaves it: GBK lines ended by CR LF, packets' elements ended by 0x01, a
// file per day, a full file moved aside to _N.
class FollowTest : public ::testing::Test {
protected:
    std::string Folder() const { return home_.Folder(); }
    std::string File(const std::string& date, const std::string& roll = "") const {
        return Folder() + "GTQuery查询服务_" + date + (roll.empty() ? "" : "_" + roll) + ".log";
    }
    static std::filesystem::path Native(const std::string& gbk) {
        const std::string utf8 = os::GbkToUtf8(gbk);
        return std::u8string(utf8.begin(), utf8.end());
    }
    void Append(const std::string& path, const std::string& gbk) {
        std::ofstream(Native(path), std::ios::binary | std::ios::app) << gbk;
    }
    TaskLogFollower Follower() {
        return TaskLogFollower(Folder(), [this] { return today_; });
    }

    testing::TempHome home_{"gtq_follow"};
    std::string today_ = "2024-03-15";
};

TEST_F(FollowTest, StartsAtTheLastLinesAndGivesWholeLinesInUtf8) {
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "0930" + std::to_string(10 + i) + ".000[0][1]: 第" + std::to_string(i) + "行\r\n";
    Append(File("2024-03-15"), lines);
    TaskLogFollower f = Follower();
    f.Start(10);
    const std::string first = f.Poll();
    EXPECT_EQ(first.find(os::GbkToUtf8("第2行")), std::string::npos) << first;
    EXPECT_NE(first.find(os::GbkToUtf8("第3行\n")), std::string::npos) << first;
    EXPECT_NE(first.find(os::GbkToUtf8("第12行\n")), std::string::npos) << first;
    EXPECT_EQ(first.find('\r'), std::string::npos);
    EXPECT_EQ(f.Poll(), "");
    // A line is given once it is whole: its GBK bytes never split.
    Append(File("2024-03-15"),
           "093100.000[0][1]: 返回=[a\x01"
           "b\x01");
    EXPECT_EQ(f.Poll(), "");
    Append(File("2024-03-15"), "柜台]\r\n");
    EXPECT_EQ(f.Poll(), os::GbkToUtf8("093100.000[0][1]: 返回=[a|b|柜台]\n"));
}

TEST_F(FollowTest, TheLastLinesOfALargeFileAreFoundInItsTail) {
    std::string lines;
    for (int i = 1; i <= 5000; ++i) lines += "093000.000[5][1]: 行" + std::to_string(i) + "\r\n";
    Append(File("2024-03-15"), lines);
    TaskLogFollower f = Follower();
    f.Start(3);
    EXPECT_EQ(f.Poll(),
              os::GbkToUtf8("093000.000[5][1]: 行4998\n093000.000[5][1]: 行4999\n093000.000[5][1]: 行5000\n"));
    // More lines asked for than the tail holds: whole lines of the tail only, never a part of one.
    TaskLogFollower all = Follower();
    all.Start(100000);
    const std::string text = all.Poll();
    EXPECT_EQ(text.rfind(os::GbkToUtf8("093000.000[5][1]: 行"), 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find(os::GbkToUtf8("行5000\n")), std::string::npos);
}

TEST_F(FollowTest, GoesOnIntoTheNextDaysFileAfterTheRestOfTheOld) {
    Append(File("2024-03-15"), "235959.000[0][1]: 昨天\r\n");
    TaskLogFollower f = Follower();
    f.Start(10);
    EXPECT_NE(f.Poll().find(os::GbkToUtf8("昨天")), std::string::npos);
    Append(File("2024-03-15"), "235959.990[0][1]: 最后一行\r\n");
    today_ = "2024-03-16";
    // No file of the new day yet: the old one is still the one.
    EXPECT_NE(f.Poll().find(os::GbkToUtf8("最后一行")), std::string::npos);
    Append(File("2024-03-15"), "235959.995[0][1]: 晚到");  // written late, without its line end
    Append(File("2024-03-16"), "000001.000[0][1]: 今天\r\n");
    const std::string across = f.Poll();
    EXPECT_EQ(across, os::GbkToUtf8("235959.995[0][1]: 晚到\n000001.000[0][1]: 今天\n"));
    EXPECT_EQ(f.CurrentPath(), File("2024-03-16"));
    Append(File("2024-03-16"), "000002.000[0][1]: 再一行\r\n");
    EXPECT_EQ(f.Poll(), os::GbkToUtf8("000002.000[0][1]: 再一行\n"));
}

TEST_F(FollowTest, AFileMovedAsideIsReadToItsEndFirst) {
    Append(File("2024-03-15"), "090000.000[0][1]: 一\r\n");
    TaskLogFollower f = Follower();
    f.Start(10);
    f.Poll();
    Append(File("2024-03-15"), "090001.000[0][1]: 二\r\n");
    std::filesystem::rename(Native(File("2024-03-15")), Native(File("2024-03-15", "1")));
    Append(File("2024-03-15"), "090002.000[0][1]: 三\r\n");
    EXPECT_EQ(f.Poll(), os::GbkToUtf8("090001.000[0][1]: 二\n090002.000[0][1]: 三\n"));
}

TEST_F(FollowTest, ALogNotYetWrittenIsWaitedFor) {
    TaskLogFollower f = Follower();
    f.Start(10);
    EXPECT_EQ(f.Poll(), "");
    Append(File("2024-03-15"), "090000.000[0][1]: 开始\r\n");
    EXPECT_EQ(f.Poll(), os::GbkToUtf8("090000.000[0][1]: 开始\n"));
}

}  // namespace
}  // namespace gtquery::host

// The public function library stand-in: one-value reads over ODBC, identity, clock, workstation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "localdb/odbc_connection.h"
#include "fixtures/linux_paths.h"
#include "fixtures/temp_home.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

class PubFuncTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = home.Path("trade.db");
        OdbcConnection c;
        c.Connect(ConnectionString(db));
        c.Execute("CREATE TABLE TFLOW(L_DATE INTEGER, C_FLOWFLAG VARCHAR(1), VC_NAME VARCHAR(20))");
        c.Execute("INSERT INTO TFLOW VALUES(20240315, '1', 'begin')");
        c.Execute("INSERT INTO TFLOW VALUES(20240315, '2', NULL)");
        WriteIni("");
    }
    static std::string ConnectionString(const std::string& file) {
        return "DRIVER=SQLite3;Database=" + testing::LinuxPathOf(file) + ";Timeout=5000";
    }
    void WriteIni(const std::string& extra, const std::string& database = "") {
        home.Write("q7pubfunc.ini", "[Login]\nConnectionString=" + ConnectionString(database.empty() ? db : database) +
                                        "\nDbName=KXDB_TEST\nOperatorNo=1001\nTerminalInfo=PC;IIP=10.0.0.1;MAC=AA\n" +
                                        extra);
    }
    static Variant Fetch(const std::string& sql) {
        Variant v("unchanged");
        _FetchSQL(&v, sql.c_str(), 20, 0, 0);
        return v;
    }
    static std::string Text(void(GTQ_LIBCALL* f)(LibString*)) {
        LibString s("old");
        f(&s);
        return s.Text();
    }
    testing::TempHome home{"gtq_bindings"};
    testing::ScopedEnv homeVariable{"GTQUERY_HOME", home.Dir().string()};
    std::string db;
};

TEST_F(PubFuncTest, FetchSqlGivesFirstColumnOfFirstRowOrNull) {
    EXPECT_EQ(Fetch("select count(*) from TFLOW where L_DATE = 20240315"), Variant(int32_t(2)));
    EXPECT_EQ(Fetch("select C_FLOWFLAG, VC_NAME from TFLOW order by C_FLOWFLAG"), Variant("1"));
    EXPECT_TRUE(Fetch("select C_FLOWFLAG from TFLOW where L_DATE = 19990101").IsNull());  // no row
    EXPECT_TRUE(Fetch("select VC_NAME from TFLOW where C_FLOWFLAG = '2'").IsNull());      // null value
}

TEST_F(PubFuncTest, FetchSqlFailureCarriesTheDriversMessageAndLeavesTheVariant) {
    Variant v("unchanged");
    try {
        _FetchSQL(&v, "select x from NO_SUCH_TABLE", 20, 0, 0);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("no such table"), std::string::npos) << f.what();
    }
    EXPECT_EQ(v, Variant("unchanged"));
    // The next call connects afresh and works.
    EXPECT_EQ(Fetch("select max(L_DATE) from TFLOW"), Variant(int32_t(20240315)));
}

TEST_F(PubFuncTest, FetchSqlFollowsTheConnectionStringOfTheIni) {
    EXPECT_EQ(Fetch("select count(*) from TFLOW"), Variant(int32_t(2)));
    std::string other = home.Path("other.db");
    {
        OdbcConnection c;
        c.Connect(ConnectionString(other));
        c.Execute("CREATE TABLE TFLOW(L_DATE INTEGER)");
    }
    WriteIni("", other);
    EXPECT_EQ(Fetch("select count(*) from TFLOW"), Variant(int32_t(0)));

    home.Write("q7pubfunc.ini", "[Login]\nDbName=X\n");
    EXPECT_THROW(Fetch("select 1"), Failure);
}

TEST_F(PubFuncTest, IdentityComesFromTheIni) {
    EXPECT_EQ(Text(_kxGetDbName), "KXDB_TEST");
    EXPECT_EQ(Text(_kxGetOperatorNo), "1001");
    EXPECT_EQ(Text(_kxGetTerminalInfo), "PC;IIP=10.0.0.1;MAC=AA");
    home.Write("q7pubfunc.ini", "");
    EXPECT_EQ(Text(_kxGetDbName), "");
}

// A file removed reads as empty from the next call on, one written again is read again; a file of
// the same folder written in between changes nothing.
TEST_F(PubFuncTest, ARemovedFileReadsAsEmptyUntilItIsWrittenAgain) {
    const auto file = home.Dir() / "q7pubfunc.ini";
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Text(_kxGetDbName), "KXDB_TEST");
        EXPECT_EQ(Text(_kxGetDbName), "KXDB_TEST");
        std::filesystem::remove(file);
        EXPECT_EQ(Text(_kxGetDbName), "");
        home.Write("other.ini", "[Login]\nDbName=OTHER\n");
        EXPECT_EQ(Text(_kxGetDbName), "");
        WriteIni("");
        home.Write("other.ini", "[Login]\nDbName=OTHER2\n");
    }
    EXPECT_EQ(Text(_kxGetOperatorNo), "1001");
}

// A new version moved into place is read by the next call, even while the version it replaced is
// still open somewhere (Windows refuses that move: there the old file is closed first).
TEST_F(PubFuncTest, AFileMovedIntoPlaceIsReadByTheNextCall) {
    const auto file = home.Dir() / "q7pubfunc.ini";
    EXPECT_EQ(Text(_kxGetDbName), "KXDB_TEST");
    EXPECT_EQ(Text(_kxGetDbName), "KXDB_TEST");
    home.Write("next.ini", "[Login]\nDbName=MOVED\n");
    {
        std::ifstream holder(file);
#ifdef _WIN32
        holder.close();
#endif
        std::filesystem::rename(home.Dir() / "next.ini", file);
        EXPECT_EQ(Text(_kxGetDbName), "MOVED");
    }
    EXPECT_EQ(Text(_kxGetDbName), "MOVED");
}

// The home folder moved away and another put in its place: the next call reads the new folder's file.
TEST_F(PubFuncTest, AHomeFolderReplacedIsReadAgain) {
    testing::ScopedEnv live{"GTQUERY_HOME", home.Path("live")};
    home.Write("live/q7pubfunc.ini", "[Login]\nDbName=FIRST\n");
    EXPECT_EQ(Text(_kxGetDbName), "FIRST");
    EXPECT_EQ(Text(_kxGetDbName), "FIRST");
    std::filesystem::rename(home.Dir() / "live", home.Dir() / "moved");
    home.Write("live/q7pubfunc.ini", "[Login]\nDbName=SECOND\n");
    EXPECT_EQ(Text(_kxGetDbName), "SECOND");
}

// The settings are kept between calls and read again when the file's size or time of last write
// changed. The files here are dated back, past the window in which a fresh file is always re-read.
TEST_F(PubFuncTest, AChangedFileIsSeenByTheNextCallWhenOnlyItsSizeOrItsTimeDiffers) {
    using namespace std::chrono_literals;
    struct Case {
        const char* before;
        std::chrono::seconds beforeAge;
        const char* after;
        std::chrono::seconds afterAge;
    };
    const Case cases[] = {
        {"AAAA", 100s, "BBBB", 50s},     // the same size, written later
        {"AAAA", 100s, "BBBBBB", 100s},  // the same time, another size
        {"AAAA", 50s, "CCCC", 100s},     // dated earlier than the version read
    };
    const auto file = home.Dir() / "q7pubfunc.ini";
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const Case& c : cases) {
        home.Write("q7pubfunc.ini", std::string("[Login]\nDbName=") + c.before + "\n");
        std::filesystem::last_write_time(file, now - c.beforeAge);
        EXPECT_EQ(Text(_kxGetDbName), c.before);
        EXPECT_EQ(Text(_kxGetDbName), c.before);  // from the kept snapshot
        home.Write("q7pubfunc.ini", std::string("[Login]\nDbName=") + c.after + "\n");
        std::filesystem::last_write_time(file, now - c.afterAge);
        EXPECT_EQ(Text(_kxGetDbName), c.after) << c.before << " -> " << c.after;
    }
}

// Calls from several threads while the file changes: each sees one whole version, and once the
// last write is in place every call sees it.
TEST_F(PubFuncTest, CallsFromSeveralThreadsSeeWholeVersionsOfAChangingFile) {
    using namespace std::chrono_literals;
    const auto file = home.Dir() / "q7pubfunc.ini";
    const auto old = std::filesystem::file_time_type::clock::now() - 100s;
    // Each version is written aside and moved into place, so that no reader meets a half-written
    // file. Windows refuses to replace a file that a reader has open: the move is tried again.
    auto write = [&](int version) {
        const std::string v = version % 2 ? "ODD" : "EVEN";
        home.Write("next.ini", "[Login]\nDbName=" + v + "\nOperatorNo=" + v + "\n");
        const auto next = home.Dir() / "next.ini";
        std::filesystem::last_write_time(next, old + std::chrono::seconds(version));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::error_code ec;
        do std::filesystem::rename(next, file, ec);
        while (ec && std::chrono::steady_clock::now() < deadline);
        ASSERT_FALSE(ec) << ec.message();
    };
    write(0);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string name = Text(_kxGetDbName);
                if (name != "ODD" && name != "EVEN") ++torn;
            }
        });
    for (int version = 1; version <= 40; ++version) write(version);
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(Text(_kxGetDbName), "EVEN");
    EXPECT_EQ(Text(_kxGetOperatorNo), "EVEN");
}

TEST_F(PubFuncTest, ClockOverridesAndTheRealClock) {
    WriteIni("[Clock]\nToday=20240315\nNow=093005\n");
    EXPECT_EQ(Text(_kxGetStrDate), "20240315");
    EXPECT_EQ(_kxGetDate(), 20240315);
    EXPECT_EQ(Text(_kxGetStrTime), "93005");
    EXPECT_EQ(_kxGetTime(), 93005);

    // Values that are not plain numbers in range fall back to the clock.
    for (const char* bad : {"2024-03-15", "20241399x", "abc", "99999999999"}) {
        WriteIni(std::string("[Clock]\nToday=") + bad + "\nNow=250000\n");
        std::string date = Text(_kxGetStrDate);
        EXPECT_TRUE(std::regex_match(date, std::regex("(19|20)[0-9]{6}"))) << bad << " -> " << date;
        EXPECT_LE(_kxGetTime(), 235959);
        EXPECT_NE(_kxGetTime(), 250000);
    }
}

TEST_F(PubFuncTest, ComputerInfoDescribesThisMachine) {
    RkxComputerInfo record;
    _kxGetComputerInfo(&record);
    const TkxComputerInfo info = ToComputerInfo(record);
    EXPECT_EQ(info.MacAddress, os::FirstMacAddress());
    EXPECT_EQ(info.ComputerName, os::HostName());
    EXPECT_EQ(info.IpAddress, os::HostIPv4());
    EXPECT_FALSE(info.Identification.empty());
    EXPECT_TRUE(std::regex_match(info.VolumeSerial, std::regex("[0-9A-F]{4}-[0-9A-F]{4}"))) << info.VolumeSerial;
    _kxGetComputerInfo(&record);  // a record filled before: its texts are replaced
    EXPECT_EQ(record.Texts[2].Text(), info.VolumeSerial);
}

TEST(PubFuncDates, IntAndDateTimeConvertBothWays) {
    EXPECT_EQ(_IntToDateTime(18991230), 0.0);
    EXPECT_EQ(_IntToDateTime(20240315), 45366.0);
    EXPECT_EQ(_DateTimeToInt(45366.75), 20240315);
    EXPECT_EQ(_DateTimeToInt(_IntToDateTime(20000229)), 20000229);
}

}  // namespace
}  // namespace gtquery

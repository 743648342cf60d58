#include <gtest/gtest.h>

#include "common/convert.h"
#include "fixtures/test_application.h"
#include "gateway/query_gate_log.h"
#include "gateway/report_timeout.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

std::vector<std::pair<size_t, size_t>> Chunks(const std::string& s) {
    std::vector<std::pair<size_t, size_t>> out;
    for (const TTimeoutChunk& c : SplitTimeoutChunks(s)) out.emplace_back(c.Start, c.Length);
    return out;
}

TEST(TimeoutReport, ChunksKeepDoubleByteCharactersAndCrTogether) {
    using V = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(Chunks(std::string(7001, 'a')), (V{{0, 3500}, {3500, 3500}, {7000, 1}}));
    // Byte 3500 (1-based) is the first byte of a double-byte character: the chunk ends a byte earlier.
    std::string dbc = std::string(3499, 'a') + "\xD6\xD0" + std::string(10, 'b');
    EXPECT_EQ(Chunks(dbc), (V{{0, 3499}, {3499, 12}}));
    // Ending on a CR takes one more byte off, so CR LF stays in one chunk.
    std::string cr = std::string(3499, 'a') + "\r\n" + "x";
    EXPECT_EQ(Chunks(cr), (V{{0, 3499}, {3499, 3}}));
    // A double-byte character just before a CR: both rules apply.
    std::string both = std::string(3498, 'a') + "\r" + "\xD6\xD0" + "z";
    EXPECT_EQ(Chunks(both), (V{{0, 3498}, {3498, 4}}));
    // Trail bytes that look like lead bytes are not mistaken for them.
    std::string trail = std::string(3498, 'a') + "\xD6\xD6" + "q";
    EXPECT_EQ(Chunks(trail), (V{{0, 3500}, {3500, 1}}));
    EXPECT_TRUE(Chunks("").empty());
    EXPECT_EQ(TrimBrokenGbkTail("ab\xD6"), "ab");
    EXPECT_EQ(TrimBrokenGbkTail("ab\xD6\xD0"), "ab\xD6\xD0");
}

TEST(TimeoutReport, ThresholdIsExclusiveAndZeroDisablesIt) {
    EXPECT_FALSE(IsOverlongCall(2000, 2));
    EXPECT_TRUE(IsOverlongCall(2001, 2));
    EXPECT_FALSE(IsOverlongCall(4000000000u, 0));
    EXPECT_TRUE(IsOverlongCall(4000000000u, 3999999));
}

TEST(TimeoutReport, StatementQuotesEveryOutsideValue) {
    TTimeoutReportContext c{20240105, 101112, "op'1", "id", "00-11", "10.0.0.1"};
    std::string positions;
    std::string sql = BuildTimeoutReportSql(std::string(3500, 'a') + "'b", c, 3, 2, 2001, &positions);
    std::string prefix = "SEQ_REPORTTIMEOUT_ID.NEXTVAL,20240105,101112,'op''1','id','00-11','10.0.0.1','','',3,2,2001,";
    EXPECT_EQ(sql, "begin INSERT INTO TREPORTTIMEOUT VALUES(" + prefix + "'" + std::string(3500, 'a') +
                       "');INSERT INTO TREPORTTIMEOUT VALUES(" + prefix +
                       "'[接前一条]''b'); commit; exception when "
                       "others then rollback; raise; end;");
    EXPECT_EQ(positions, "3501|3503|");
}

TEST(QueryGateLog, SwitchesRotationAndNumbering) {
    testing::HostHome home;
    os::WriteFile(home.Folder() + "trade.ini", "[QueryGate]\nWriteSQL=1\nShowStatus=0\n");
    TQueryGateSettings s = ReadQueryGateSettings(home.Folder() + "trade.ini");
    EXPECT_TRUE(s.WriteSQL);
    EXPECT_FALSE(s.ShowStatus);
    EXPECT_TRUE(s.Statistics());
    EXPECT_FALSE(ReadQueryGateSettings(home.Folder() + "missing.ini").Statistics());

    double now = os::NowLocal();
    int y, m, d;
    DecodeDate(now, y, m, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
    std::string folder = home.Folder() + "trace/";
    std::string file = folder + "QueryGate_" + date + ".log";
    WriteQueryGateLogIn(folder, "0123456789", std::nullopt, 40);
    int64_t size = os::FileSize(file);
    ASSERT_GT(size, 10);
    // Exactly at the limit: no rotation.
    WriteQueryGateLogIn(folder, "x", std::nullopt, os::FileSize(file));
    EXPECT_FALSE(os::FileExists(folder + "QueryGate_" + date + "_0.log"));
    // Above it: rotated to the first free index; index 0 is taken by someone else already.
    os::WriteFile(folder + "QueryGate_" + date + "_0.log", "older");
    std::string before = os::ReadFile(file).value_or("");
    WriteQueryGateLogIn(folder, "SQL:select 1\r\n", 1, 10);
    EXPECT_EQ(os::ReadFile(folder + "QueryGate_" + date + "_1.log").value_or(""), before);
    std::string fresh = os::ReadFile(file).value_or("");
    EXPECT_EQ(fresh.rfind("1\xA3\xBA" + std::string(127, '-') + "\r\n", 0), 0u) << fresh;
    EXPECT_NE(fresh.find("\r\nSQL:select 1\r\n"), std::string::npos);
    // A folder that cannot be made is ignored, not raised.
    EXPECT_NO_THROW(WriteQueryGateLogIn("/proc/none/", "x", std::nullopt, 10));
}

}  // namespace
}  // namespace gtquery

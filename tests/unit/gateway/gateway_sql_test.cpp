#include "gateway/gateway_sql.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "dataset_fixture.h"
#include "gateway/gateway_server_package.h"

namespace gtquery {
namespace {

using testing::DataSetTest;

using Cells = std::vector<std::vector<std::optional<std::string>>>;

std::string Packet(const std::string& name, const Cells& cells) {
    return BuildDelimitedDataPacket({{"ID", "i4", 0, true}, {name, "varchar2", 20, false}}, cells);
}

// Every value of the rows as text, "<null>" for a null.
std::vector<std::string> Texts(const SqlRows& rows) {
    std::vector<std::string> out;
    for (size_t r = 0; r < rows.RowCount(); ++r)
        for (size_t c = 0; c < rows.columns.size(); ++c) {
            const Variant v = rows.At(r, c);
            out.push_back(v.IsNull() ? "<null>" : v.AsString());
        }
    return out;
}

// A selection is read from the reply where it is kept, not copied value by value: the settlement's
// selection of a whole day must not cost a copy of every value (the host's peak grew with the day).
TEST_F(DataSetTest, GatewaySqlReadsTheRowsInPlace) {
    TGatewaySql sql(Env());
    Reply(Packet("NAME", {{"1", "a"}, {"2", std::nullopt}, {"3", "c"}}));
    const SqlRows rows = sql.Query("select id, name from t");
    EXPECT_EQ(rows.columns, (std::vector<std::string>{"ID", "NAME"}));
    EXPECT_EQ(rows.RowCount(), 3u);
    EXPECT_TRUE(rows.rows.empty());
    EXPECT_TRUE(rows.failures.empty());
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"1", "a", "2", "<null>", "3", "c"}));
    // Read again, out of order: the same values.
    EXPECT_EQ(rows.At(2, "name").AsString(), "c");
    EXPECT_EQ(rows.At(0, "ID").AsInteger(), 1);
    EXPECT_THROW((void)rows.At(3, 0), std::out_of_range);
    EXPECT_THROW((void)rows.At(0, 2), std::out_of_range);
    EXPECT_THROW((void)rows.At(0, "MISSING"), Failure);
}

// Rows kept while later selections run (the account list during a pass) and after the gateway object
// is gone still read their own values; no later selection overwrites them.
TEST_F(DataSetTest, GatewaySqlRowsKeepTheirValuesAcrossLaterSelections) {
    std::vector<SqlRows> kept;
    {
        TGatewaySql sql(Env());
        for (const char* tag : {"x", "y", "z"}) {
            Reply(Packet(std::string("N") + tag, {{"1", std::string(tag) + "1"}, {"2", std::string(tag) + "2"}}));
            kept.push_back(sql.Query(std::string("select id, n") + tag + " from t"));
        }
        EXPECT_EQ(Count(Log(), "tpcall:svc_select_sql;"), 3u);
    }
    const std::vector<std::vector<std::string>> expected = {
        {"1", "x1", "2", "x2"}, {"1", "y1", "2", "y2"}, {"1", "z1", "2", "z2"}};
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].columns[1], std::string("N") + "xyz"[i]);
        EXPECT_EQ(Texts(kept[i]), expected[i]) << i;
    }
}

// A value the dataset cannot read fails only where it is read; the rest of its row and the other rows
// still read.
TEST_F(DataSetTest, GatewaySqlValueThatCannotBeReadFailsOnlyItsReader) {
    TGatewaySql sql(Env());
    Reply(Packet("NAME", {{"1", "a"}, {"not a number", "b"}, {"3", "c"}}));
    const SqlRows rows = sql.Query("select id, name from t");
    ASSERT_EQ(rows.RowCount(), 3u);
    EXPECT_THROW((void)rows.At(1, "ID"), Failure);
    EXPECT_EQ(rows.At(1, "NAME").AsString(), "b");
    EXPECT_EQ(rows.At(0, "ID").AsInteger(), 1);
    EXPECT_EQ(rows.At(2, "ID").AsInteger(), 3);
}

// Account workers read the one account list side by side: every thread reads every row's own values.
TEST_F(DataSetTest, GatewaySqlRowsReadSideBySideGiveEachRowsValues) {
    constexpr int kRows = 200, kThreads = 4, kRounds = 20;
    Cells cells;
    for (int i = 0; i < kRows; ++i) cells.push_back({std::to_string(i), "n" + std::to_string(i)});
    TGatewaySql sql(Env());
    Reply(Packet("NAME", cells));
    const SqlRows rows = sql.Query("select id, name from t");
    ASSERT_EQ(rows.RowCount(), size_t(kRows));
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int k = 0; k < kRows; ++k) {
                    const int r = (k * (t + 1) * 7 + round) % kRows;  // each thread its own order
                    const size_t at = static_cast<size_t>(r);
                    if (rows.At(at, "ID").AsInteger() != r || rows.At(at, "NAME").AsString() != "n" + std::to_string(r))
                        ++wrong[size_t(t)];
                }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace gtquery

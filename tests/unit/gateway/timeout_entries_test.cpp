// The timeout report's public function entries when the library lacks some of them. Its own program:
// the entries are resolved once per process.
#include <gtest/gtest.h>

#include <filesystem>

#include "dataset_fixture.h"
#include "gateway/kx_query.h"
#include "gateway/report_timeout.h"
#include "platform/os/os.h"

namespace gtquery::testing {
namespace {

class TimeoutEntriesTest : public DataSetTest {};

// The library has _kxGetComputerInfo but no _kxGetDate: every report fails and logs the missing entry;
// none keeps the one entry it found and calls the missing ones.
TEST_F(TimeoutEntriesTest, AMissingEntryFailsEveryReportWithoutKeepingTheOthers) {
    vars_.Set("GTQUERY_PUBFUNC_LIBRARY", GTQ_FAKE_ATMI);
    TKxDataSet dataSet(Env());
    dataSet.SQL().Add("select 1 from dual");
    ReportTimeout(dataSet, 5000);
    ReportTimeout(dataSet, 5000);  // the second used to call the missing entry
    std::string trace;
    for (const auto& entry : std::filesystem::directory_iterator(home_.Folder() + "Logs"))
        trace += os::ReadFile(entry.path().string()).value_or("");
    EXPECT_EQ(Count(trace, "KxDataSet加载q7pubfunc.dll中_kxGetDate函数失败"), 2u) << trace;
    // A failed report is a plain trace line, never a numbered request entry with its separator.
    EXPECT_EQ(Count(trace, "\xA3\xBA超时设置插入数据库出错！"), 2u) << trace;
    EXPECT_EQ(trace.find(std::string(127, '-')), std::string::npos) << trace;
    EXPECT_EQ(Count(Log(), "tpcall"), 0u) << Log();  // no report reached the gateway
}

}  // namespace
}  // namespace gtquery::testing

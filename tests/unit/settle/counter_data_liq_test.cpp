// Counter-flow liquidation: the synchronisation's outcome, the svc_Elec_dx request and every reply case.
#include "settle/counter_data_liq.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "counter/pass_observer.h"
#include "unit/settle/log_capture.h"

namespace gtquery {
namespace {

using testing::LogCapture;

// What the synchronisation before the liquidation answered.
struct SyncScript {
    int32_t result = 0;
    std::string message;
};

struct ServiceScript {
    int32_t result = 0;
    std::string reply;
    bool raise = false;
    std::vector<std::pair<std::string, std::string>> calls;
};

// The liquidation service as the script says.
class ScriptedServices final : public Services {
public:
    explicit ScriptedServices(ServiceScript& s) : s_(s) {}
    int32_t Invoke(const std::string& svc, const std::string& req, std::string& reply) override {
        s_.calls.emplace_back(svc, req);
        if (s_.raise) throw Failure("package broke");
        reply = s_.reply;
        return s_.result;
    }

private:
    ServiceScript& s_;
};

class CounterDataLiqTest : public ::testing::Test {
protected:
    // The liquidation after the scripted synchronisation, whose message `out` receives first.
    int32_t Liq(std::string& out, const std::string& in = "IN", IPassObserver* observer = nullptr,
                CounterDataLiqReport* report = nullptr) {
        out = sync.message;
        return CounterDataLiq(in, out, sync.result, services, log, observer, report);
    }
    int32_t Run(std::string& out, const std::string& in = "IN") { return Liq(out, in); }

    LogCapture log;
    SyncScript sync;
    ServiceScript service;
    ScriptedServices services{service};
};

// Prefixes of the level 0 lines: the input string follows directly, so input "x1" gives a line
// ending in "......x1".
const std::string kStart = "柜台流水清算(目前只支持场外开基)开始......";
const std::string kEnd = "柜台流水清算(目前只支持场外开基)结束......";

TEST_F(CounterDataLiqTest, FailedSynchronisationSkipsTheLiquidation) {
    sync.result = 3;
    sync.message = "acct 1 failed";
    std::string out = "stale";
    EXPECT_EQ(Run(out), 3);
    EXPECT_TRUE(service.calls.empty());
    EXPECT_EQ(out, "acct 1 failed");
    EXPECT_EQ(log.lines, (std::vector<std::pair<int, std::string>>{
                             {5, "CounterDataLiq OutputString=acct 1 failed"},
                             {5, "CounterDataLiq OutputString=acct 1 failed"},
                             {5, "CounterDataLiq OutputString2="},
                             {5, "CounterDataLiq OutputString22=acct 1 failed--->>3"},
                         }));
}

TEST_F(CounterDataLiqTest, SuccessfulLiquidationLogsStartAndEndAndKeepsTheOutput) {
    sync.message = "m";
    for (int32_t rc : {0, 2}) {  // every result that is not negative counts as success
        log.lines.clear();
        service.calls.clear();
        service.result = rc;
        service.reply = "<ErrCode>0</ErrCode><ErrMsg>ok</ErrMsg>";
        std::string out;
        EXPECT_EQ(Run(out, "x1"), 0);
        ASSERT_EQ(service.calls.size(), 1u);
        EXPECT_EQ(service.calls[0].first, "svc_Elec_dx");
        EXPECT_EQ(service.calls[0].second, "<cLiqType>1</cLiqType><iRollbackFlag>1</iRollbackFlag>");
        EXPECT_EQ(out, "m");
        EXPECT_EQ(log.At(0), (std::vector<std::string>{kStart + "x1", kEnd + "x1"}));
        EXPECT_TRUE(log.Has(5, "CounterDataLiq InputString=x1"));
        EXPECT_TRUE(log.Has(5, "CounterDataLiq OutputString2="));
        EXPECT_EQ(log.lines.back(), (std::pair<int, std::string>{5, "CounterDataLiq OutputString22=m--->>0"}));
    }
}

TEST_F(CounterDataLiqTest, RefusedLiquidationIsLoggedButNotJoinedToTheOutput) {
    struct Case {
        int32_t result;
        std::string reply;
        std::string logged;
    };
    const Case cases[] = {
        {0, "<ErrCode>-1</ErrCode><ErrMsg>no deals</ErrMsg>", "no deals"},
        {0, "<ErrCode>7</ErrCode>", "<ErrCode>7</ErrCode>"},  // no ErrMsg: the whole reply
        {0, "<ErrMsg>x</ErrMsg>", "无法确认本次操作的状态,请与系统管理员联系"},
        {0, "<ErrCode>abc</ErrCode>", "无法确认本次操作的状态,请与系统管理员联系"},
        {0, "", "无法确认本次操作的状态,请与系统管理员联系"},
        {-4, "ORA-00054: resource busy", "ORA-00054: resource busy"},  // the call failed
    };
    for (const Case& c : cases) {
        log.lines.clear();
        sync.message = "synced";
        service.result = c.result;
        service.reply = c.reply;
        std::string out;
        EXPECT_EQ(Run(out, "in"), -1) << c.reply;
        EXPECT_EQ(log.At(0), (std::vector<std::string>{kStart + "in", c.logged})) << c.reply;
        EXPECT_EQ(out, "synced") << c.reply;
        EXPECT_FALSE(log.Has(5, "CounterDataLiq OutputString2=")) << c.reply;
        EXPECT_EQ(log.lines.back(), (std::pair<int, std::string>{5, "CounterDataLiq OutputString22=synced--->>-1"}))
            << c.reply;
    }
}

// An exception from the service is caught, unlike one from the synchronisation. The run returns
// -1, still writes the closing line, and puts the error into the output as well as the log.
TEST_F(CounterDataLiqTest, ErrorWhileLiquidatingReachesTheOutput) {
    service.raise = true;
    const std::string error = "柜台流水清算(开基)失败：package broke";
    // The separator depends on there being a text to join: "acct 9" gives "acct 9;" followed by
    // the error, while an empty synchronisation text gives the error alone, with no leading
    // semicolon.
    for (const std::string& synced : {std::string("acct 9"), std::string()}) {
        log.lines.clear();
        sync.message = synced;
        std::string out;
        EXPECT_EQ(Run(out, "in"), -1);
        EXPECT_EQ(log.At(0), (std::vector<std::string>{kStart + "in", error, kEnd + "in"}));
        EXPECT_TRUE(log.Has(5, "CounterDataLiq OutputString2=" + error));
        EXPECT_EQ(out, synced.empty() ? error : synced + ";" + error);
        EXPECT_TRUE(log.Has(5, "CounterDataLiq OutputString22=" + out + "--->>-1"));
    }
}

}  // namespace
}  // namespace gtquery

namespace gtquery {
namespace {

// An observer that tells the pass to end: the task lost its right to run.
class EndingObserver final : public IPassObserver {
public:
    explicit EndingObserver(bool go) : go_(go) {}
    bool ContinuePass() override {
        ++passAsks;
        return go_;
    }
    bool ContinueClosing() override {
        ++asked;
        return go_;
    }
    void ClosingCallFailed() override { ++failures; }
    int asked = 0, passAsks = 0, failures = 0;

private:
    bool go_;
};

TEST_F(CounterDataLiqTest, APassToldToEndLiquidatesNothing) {
    service.reply = "<ErrCode>0</ErrCode><ErrMsg>ok</ErrMsg>";
    for (bool go : {false, true}) {
        service.calls.clear();
        EndingObserver observer(go);
        std::string out;
        EXPECT_EQ(Liq(out, "", &observer), 0);
        EXPECT_EQ(observer.asked, 1);  // once, right before the call
        EXPECT_EQ(service.calls.size(), go ? 1u : 0u);
    }
}

// An import a stop ended early is still liquidated when its observer lets the closing go on; without
// an observer nothing could have ended it, and nothing is liquidated on such a result.
TEST_F(CounterDataLiqTest, AnImportEndedEarlyIsLiquidatedWhenTheClosingGoesOn) {
    sync.result = kImportEndedEarly;
    sync.message = "柜台数据同步提前结束：已处理1/3个帐户";
    service.reply = "<ErrCode>0</ErrCode>";
    struct Case {
        bool observer, go;
        size_t calls;
        int32_t result;
    };
    for (const Case c :
         {Case{true, true, 1, 0}, Case{true, false, 0, kImportEndedEarly}, Case{false, true, 0, kImportEndedEarly}}) {
        service.calls.clear();
        EndingObserver observer(c.go);
        std::string out;
        CounterDataLiqReport report;
        EXPECT_EQ(Liq(out, "", c.observer ? &observer : nullptr, &report), c.result);
        EXPECT_EQ(service.calls.size(), c.calls);
        EXPECT_EQ(report.liquidated, c.calls == 1);
        EXPECT_EQ(report.syncResult, kImportEndedEarly);
        if (c.calls == 1) {
            EXPECT_EQ(report.liqResult, 0);  // the early end is not the liquidation's failure
        }
        EXPECT_EQ(out, sync.message);
    }
}

// The observer hears a liquidation that failed, whichever way it failed, and nothing of one that worked.
TEST_F(CounterDataLiqTest, AFailedLiquidationIsToldToTheObserver) {
    struct Case {
        int32_t result;
        std::string reply;
        bool raise;
        int failures;
    };
    for (const Case& c : {Case{0, "<ErrCode>0</ErrCode>", false, 0}, Case{-1, "TPETIME - timeout occurred", false, 1},
                          Case{0, "<ErrCode>-1</ErrCode><ErrMsg>no</ErrMsg>", false, 1}, Case{0, "", true, 1}}) {
        service.result = c.result;
        service.reply = c.reply;
        service.raise = c.raise;
        EndingObserver observer(true);
        std::string out;
        Liq(out, "", &observer);
        EXPECT_EQ(observer.failures, c.failures) << c.reply;
    }
}

}  // namespace
}  // namespace gtquery

// The counter service svc_liqdat_qry: checks of the caller, query types, date ranges and paging.
#include <gtest/gtest.h>

#include <set>

#include "packet_reader.h"
#include "world/sqlite_db.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

// Sends hand-built requests to the counter service and checks the parsed packet when a call
// succeeds, the failure text when it is refused, and the raw reply when a fault spoils it. One
// joined world with a fixed date serves the whole suite, which is why row counts can be exact.
// Faults are cleared before each test, but a test that edits the counter database has to restore
// the row itself.
constexpr int kToday = 20240105, kPrev = 20240104;

class CounterTest : public ::testing::Test {
protected:
    // The date must agree with kToday, and the 2500 bulk flows are the rows that the paging test
    // counts.
    static void SetUpTestSuite() { world_ = new JoinedWorld({"--date", "20240105", "--bulk-flows", "2500"}); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    // Faults stay set in the shared world. Clearing them before a test, not after, also covers a
    // test that broke off halfway.
    void SetUp() override {
        world_->world.SetFault("FailingAccounts", "");
        world_->world.SetFault("MalformedAccounts", "");
        world_->world.SetFault("TruncatedAccounts", "");
        world_->world.SetFault("IgnorePositionStr", "0");
    }
    // Reads the password from the world's own database; an account that is not there yields an
    // empty one.
    static std::string Password(const std::string& account) {
        auto db = world::SqliteDb::Open(world_->world.CounterDbPath());
        return db->QueryValue("select password from accounts where capital_account = '" + account + "'").value_or("");
    }
    // A request with the items in the order the task sends them for today's entrusts.
    static std::string Request(const std::string& account, int branch, const std::string& password, int type, int num,
                               const std::string& position, int begin, int end) {
        std::string r =
            "<l_branch_serial_no>" + std::to_string(branch) + "</l_branch_serial_no><vc_capital_account>" + account +
            "</vc_capital_account><vc_capital_password>" + password +
            "</vc_capital_password><entrust_site_ext>PC;IIP=127.0.0.1</entrust_site_ext><vc_ip_address>"
            "127.0.0.1</vc_ip_address><vc_mac>00-00-00-00-00-00</vc_mac><vc_volserial_no>1234</vc_volserial_no>"
            "<query_type>" +
            std::to_string(type) + "</query_type><request_num>" + std::to_string(num) + "</request_num><position_str>" +
            position + "</position_str>";
        // Type 21 carries a charge_type in place of the date range, so begin and end are ignored
        // for it and callers pass 0.
        if (type == 21) return r + "<charge_type></charge_type>";
        return r + "<begin_date>" + std::to_string(begin) + "</begin_date><end_date>" + std::to_string(end) +
               "</end_date>";
    }
    // For calls that must succeed: it checks the reply, strips the wrapper and parses the packet.
    // Tests that expect a refusal or a damaged packet use Call directly.
    static CounterPacket Query(const std::string& account, int branch, int type, int begin, int end, int num = 1000,
                               const std::string& position = "") {
        auto r = Call("svc_liqdat_qry", Request(account, branch, Password(account), type, num, position, begin, end));
        // The ASSERT macros work only in functions returning void, so this helper uses EXPECT and
        // carries on after a failure.
        EXPECT_EQ(r.rc, 0) << r.reply;
        EXPECT_EQ(r.reply.rfind("<ret_pack>", 0), 0u) << r.reply;
        // Drops the 10 characters of <ret_pack> and the 11 of </ret_pack>: a reply of 121
        // characters leaves a packet of 100, taken from offset 10.
        std::string packet = r.reply.substr(10, r.reply.size() - 10 - 11);
        auto p = ReadCounterPacket(packet);
        EXPECT_TRUE(p.ok) << packet;
        return p;
    }
    static JoinedWorld* world_;
};
JoinedWorld* CounterTest::world_ = nullptr;

TEST_F(CounterTest, QueryTypesServeTodayEarlierRowsAndShares) {
    // The range matters as much as the type: for 20000002, type 17 finds 4 rows from kPrev on, and
    // 5 once the start moves back to 20240101.
    struct Case {
        const char* account;
        int branch, type, begin, end;
        size_t rows;
    } cases[] = {
        {"20000001", 1, 18, kToday, kToday, 6},  // four plain entrusts, one without flag, one with a quote
        {"20000001", 1, 5, kPrev, kPrev, 0},     // its older entrust lies before the range
        {"20000002", 2, 18, kToday, kToday, 0},  // only yesterday's flows
        {"20000002", 2, 5, kPrev, kPrev, 4},
        {"20000001", 1, 6, kPrev, kToday, 9},  // four plain deals and five special ones
        {"20000001", 1, 17, kPrev, kToday, 0},
        {"20000002", 2, 17, kPrev, kToday, 4},
        {"20000002", 2, 17, 20240101, kToday, 5},  // a wider range reaches the older deal
        {"20000003", 1, 21, 0, 0, 2},
    };
    for (const auto& c : cases) {
        auto p = Query(c.account, c.branch, c.type, c.begin, c.end);
        EXPECT_EQ(p.rows.size(), c.rows) << c.account << " type " << c.type;
    }
}

TEST_F(CounterTest, RepliesCarryTheColumnsTheTaskReads) {
    auto deals = Query("20000001", 1, 6, kPrev, kToday);
    for (const char* col : {"business_flag", "deliver_no", "allotno", "allotdate", "fund_code", "dividend_way",
                            "valid_date", "trans_code", "switch_balance", "switch_nav", "nav", "hopedate", "ta_fare"})
        EXPECT_NE(std::find(deals.header.begin(), deals.header.end(), col), deals.header.end()) << col;
    // A multiset keeps repeated flags, so that the two rows with flag 143 can be counted.
    std::multiset<std::string> flags;
    bool quoted = false, blankDeliver = false;
    for (size_t i = 0; i < deals.rows.size(); ++i) {
        flags.insert(deals.Value(i, "business_flag"));
        if (deals.Value(i, "fund_name").find('\'') != std::string::npos) quoted = true;
        // A blank deliver_no has to arrive as an empty value in its row, without the row being
        // dropped.
        if (deals.Value(i, "deliver_no").empty()) blankDeliver = true;
        if (deals.Value(i, "business_flag") == "136") {
            EXPECT_FALSE(deals.Value(i, "trans_code").empty());
        }
    }
    EXPECT_EQ(flags.count("143"), 2u);
    EXPECT_EQ(flags.count("136"), 1u);
    EXPECT_TRUE(quoted);
    EXPECT_TRUE(blankDeliver);
    auto entrusts = Query("20000001", 1, 18, kToday, kToday);
    bool emptyFlag = false;
    for (size_t i = 0; i < entrusts.rows.size(); ++i) emptyFlag |= entrusts.Value(i, "business_flag").empty();
    EXPECT_TRUE(emptyFlag);
}

TEST_F(CounterTest, PagesFollowPositionStr) {
    std::set<std::string> seen;
    std::string position;
    std::vector<size_t> pages;
    // The guard ends the loop after ten pages, so a service that repeats a page fails the
    // comparison below instead of hanging the test.
    for (int guard = 0; guard < 10; ++guard) {
        auto p = Query("28888888", 1, 18, kToday, kToday, 1000, position);
        pages.push_back(p.rows.size());
        for (size_t i = 0; i < p.rows.size(); ++i) seen.insert(p.Value(i, "entrust_no"));
        if (p.rows.empty()) break;
        // The last row's position_str is the cursor: the next request continues after that row.
        position = p.Value(p.rows.size() - 1, "position_str");
    }
    // 2500 rows in pages of 1000 give 1000, 1000 and 500. The short page does not end the loop;
    // the empty one after it does.
    EXPECT_EQ(pages, (std::vector<size_t>{1000, 1000, 500, 0}));
    // The pages add up to 2500 rows, so 2500 distinct numbers mean that no row came twice.
    EXPECT_EQ(seen.size(), 2500u);
}

TEST_F(CounterTest, ACounterThatIgnoresPositionStrAnswersTheFirstPageAgain) {
    auto first = Query("28888888", 1, 6, kPrev, kToday, 1000);
    world_->world.SetFault("IgnorePositionStr", "1");
    // Index 999 is the last row of a full page of 1000. A counter that honoured the cursor would
    // go on behind it; with the fault set, the first row comes back.
    auto again = Query("28888888", 1, 6, kPrev, kToday, 1000, first.Value(999, "position_str"));
    EXPECT_EQ(again.Value(0, "deliver_no"), first.Value(0, "deliver_no"));
}

TEST_F(CounterTest, CallerChecksAndFaults) {
    // Each case below starts from valid values and spoils one of them, so the refusal can be tied
    // to that item.
    std::string good = Password("20000001");
    struct Case {
        const char* what;
        std::string request;
        const char* text;
    } cases[] = {
        {"wrong password", Request("20000001", 1, good + "9", 18, 1000, "", kToday, kToday), "密码错误"},
        {"wrong branch", Request("20000001", 2, good, 18, 1000, "", kToday, kToday), "不属于营业部"},
        {"unknown account", Request("20999999", 1, good, 18, 1000, "", kToday, kToday), "不存在"},
        {"unknown type", Request("20000001", 1, good, 99, 1000, "", kToday, kToday), "query_type"},
        {"bad position", Request("20000001", 1, good, 18, 1000, "x", kToday, kToday), "position_str"},
    };
    for (const auto& c : cases) {
        auto r = Call("svc_liqdat_qry", c.request);
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_EQ(r.err, TPESVCFAIL) << c.what;
        EXPECT_NE(r.reply.find(c.text), std::string::npos) << c.what << ": " << r.reply;
        // In the first case the password sent is the good one plus a 9, so a text that echoed it
        // would contain the good one and be caught too.
        EXPECT_EQ(r.reply.find(good), std::string::npos) << "a failure text never shows the password";
    }
    // The queried account stands second, which shows that the list is read beyond its first entry.
    world_->world.SetFault("FailingAccounts", "20000003,20000001");
    auto r = Call("svc_liqdat_qry", Request("20000001", 1, good, 18, 1000, "", kToday, kToday));
    EXPECT_EQ(r.err, TPESVCFAIL);
    // The failing fault is lifted first, since a refused call would return no packet to be
    // malformed.
    world_->world.SetFault("FailingAccounts", "");
    world_->world.SetFault("MalformedAccounts", "20000001");
    r = Call("svc_liqdat_qry", Request("20000001", 1, good, 18, 1000, "", kToday, kToday));
    ASSERT_EQ(r.rc, 0);
    // The call itself succeeds and the wrapper is stripped as in Query (10 + 11 = 21); the damage
    // shows only when the packet is read.
    EXPECT_FALSE(ReadCounterPacket(r.reply.substr(10, r.reply.size() - 21)).ok) << r.reply;
}

// A reply whose tail was lost ends inside its packet, before </ret_pack>.
TEST_F(CounterTest, TruncatedAccountsGetARepliesHead) {
    // The same request is sent with and without the fault, so the two replies can be compared byte
    // for byte.
    const std::string request = Request("20000001", 1, Password("20000001"), 18, 1000, "", kToday, kToday);
    auto whole = Call("svc_liqdat_qry", request);
    ASSERT_EQ(whole.rc, 0);
    world_->world.SetFault("TruncatedAccounts", "20000001");
    auto cut = Call("svc_liqdat_qry", request);
    ASSERT_EQ(cut.rc, 0);
    EXPECT_EQ(cut.reply.rfind("<ret_pack>", 0), 0u);
    EXPECT_EQ(cut.reply.find("</ret_pack>"), std::string::npos);
    // Longer than the opening tag alone, so the cut falls after the packet has begun.
    EXPECT_GT(cut.reply.size(), std::string("<ret_pack>").size());
    // The cut reply must be an exact prefix of the whole one: shortened, with nothing altered.
    EXPECT_EQ(whole.reply.compare(0, cut.reply.size(), cut.reply), 0);
}

// A value the reply cannot carry (a NUL byte ends a STRING buffer; 0x01 ends a packet value) is refused,
// never sent cut.
TEST_F(CounterTest, AValueWithANulOrTerminatorByteIsRefused) {
    auto db = world::SqliteDb::Open(world_->world.CounterDbPath());
    // Takes the first share by position, which is the row that the refusal below names as 第1行.
    const std::string pos =
        db->QueryValue("select position_str from shares where capital_account = '20000003' order by position limit 1")
            .value_or("");
    const std::string name =
        db->QueryValue("select fund_name from shares where position_str = '" + pos + "'").value_or("");
    const std::string request = Request("20000003", 1, Password("20000003"), 21, 1000, "", 0, 0);
    // The byte sits between a and b, so a reply that stopped at it would look like a valid name
    // "a".
    for (const char* bad : {"char(0)", "char(1)"}) {
        db->Exec(std::string("update shares set fund_name = 'a' || ") + bad + " || 'b' where position_str = '" + pos +
                 "'");
        auto r = Call("svc_liqdat_qry", request);
        EXPECT_EQ(r.err, TPESVCFAIL) << bad;
        EXPECT_NE(r.reply.find("shares第1行列fund_name含有NUL或0x01字节"), std::string::npos) << r.reply;
    }
    std::string quoted;
    // Apostrophes are doubled because the name goes back inside an SQL literal: a'b is written as
    // a''b.
    for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    // The world is shared by the suite, so the original name is restored; the call after it shows
    // that the byte alone caused the refusal.
    db->Exec("update shares set fund_name = '" + quoted + "' where position_str = '" + pos + "'");
    EXPECT_EQ(Call("svc_liqdat_qry", request).rc, 0);
}

}  // namespace
}  // namespace gtquery::testing

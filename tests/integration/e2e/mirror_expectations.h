#pragma once
// What the mirror tables and the pending settlements must hold after passes over a world, worked out
// from the counter's own tables: the row-by-row comparison of counter.db and trade.db.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_world.h"

namespace gtquery::e2e {

// The business date and the trading day before it, as the world's counter and calendar have them.
struct Dates {
    std::string today;
    std::string prev;
};

inline Dates WorldDates(E2eWorld& w) {
    Dates d;
    d.today = w.CounterDb().Value("SELECT today FROM counter_info");
    // The calendar of market 6 is calendar 00; trading days are of kind 1 or 3.
    std::istringstream in(os::ReadFile(w.World().Path("mktvault.ini")).value_or(""));
    bool inCalendar = false;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty() && l[0] == '[') {
            inCalendar = l == "[Calendar.00]";
            continue;
        }
        if (!inCalendar || l.size() < 10 || l[8] != '=') continue;
        const std::string date = l.substr(0, 8), kind = l.substr(9);
        if ((kind == "1" || kind == "3") && date < d.today && date > d.prev) d.prev = date;
    }
    return d;
}

// What one pass must have stored, worked out from the counter's own tables and the account list.
struct Expected {
    std::set<Row> entrusts;  // branch, account, entrust_no, business flag, fund code, fund name
    std::set<Row> deals;     // branch, account, deliver_no, business flag, fund code, shares, NAV, settle date
    std::set<Row> shares;    // branch, account, fund code, fund name
};

inline Expected ExpectedMirror(E2eWorld& w, const Dates& d) {
    Db trade = w.TradeDb();
    Db counter = w.CounterDb();
    // Every active asset of an agent-type 1/2 fund at a distribution branch is queried.
    auto accounts = Set(
        trade,
        "SELECT DISTINCT B.VC_BRANCH_CODE, A.VC_CAPITAL_ACCOUNT, B.C_OUTFUND_INTERFACE "
        "FROM TASSET A, TFUNDINFO C, TSECURITIESBRANCH B "
        "WHERE A.L_SECURITIES_BRANCH = B.L_SERIAL_NO AND A.L_FUND_ID = C.L_FUND_ID AND C.C_AGENT_TYPE IN ('1', '2') "
        "AND B.C_DISTRIBUTION = '1' AND A.C_ASSET_STATUS = '1'");
    Expected e;
    for (const auto& a : accounts) {
        const std::string& branch = a[0];
        const std::string& acct = a[1];
        const std::string who = "capital_account = '" + acct + "'";
        // Entrusts: today's, or the previous trading day's when today has none.
        auto ent = counter.Rows("SELECT trim(entrust_no), business_flag, fund_code, fund_name FROM entrusts WHERE " +
                                who + " AND l_date = " + d.today);
        if (ent.empty())
            ent = counter.Rows("SELECT trim(entrust_no), business_flag, fund_code, fund_name FROM entrusts WHERE " +
                               who + " AND l_date = " + d.prev);
        for (const auto& r : ent) e.entrusts.insert({branch, acct, r[0], r[1].empty() ? "-1" : r[1], r[2], r[3]});
        // Deals: today's, or the earlier ones from the previous trading day on.
        const std::string cols =
            "SELECT trim(deliver_no), business_flag, fund_code, dividend_way, trans_code, printf('%.2f', shares), "
            "printf('%.4f', nav), printf('%.2f', switch_balance), printf('%.4f', switch_nav), valid_date FROM deals WHERE ";
        auto deal = counter.Rows(cols + who + " AND l_date = " + d.today + " ORDER BY position");
        if (deal.empty())
            deal = counter.Rows(cols + who + " AND l_date >= " + d.prev + " AND l_date < " + d.today +
                                " ORDER BY position");
        // Only branches of interface kind 2 report a settlement date.
        const std::string kind = a[2];
        // A deal is known by its branch, flag, fund and deliver number: of two alike the first is stored.
        std::set<Row> known;
        auto add = [&](const std::string& flag, const std::string& fund, const std::string& shares,
                       const std::string& nav, const Row& r) {
            if (known.insert({r[0], flag, fund}).second)
                e.deals.insert({branch, acct, r[0], flag, fund, shares, nav, kind == "2" ? r[9] : ""});
        };
        for (const auto& r : deal) {
            if (r[1] == "136") {  // a switch: the fund switched into (137) and the fund switched out of (138)
                add("137", r[4], r[7], r[8], r);
                add("138", r[2], r[5], r[6], r);
            } else {
                add(r[1] == "143" && r[3] == "1" ? "443" : r[1], r[2], r[5], r[6], r);
            }
        }
        for (const auto& r : counter.Rows("SELECT fund_code, fund_name FROM shares WHERE " + who))
            e.shares.insert({branch, acct, r[0], r[1]});
    }
    return e;
}

inline const char* const kMirrorEntrusts =
    "SELECT CAST(BRANCH_NO AS TEXT), FUND_ACCOUNT, trim(CAST(ENTRUST_NO AS TEXT)), CAST(BUSINESS_FLAG AS TEXT), "
    "FUND_CODE, FUND_NAME "
    "FROM TCOUNTEROPENFUNDENT";
inline const char* const kMirrorDeals =
    "SELECT CAST(BRANCH_NO AS TEXT), FUND_ACCOUNT, trim(CAST(DELIVER_NO AS TEXT)), CAST(BUSINESS_FLAG AS TEXT), "
    "FUND_CODE, CAST(SHARES AS TEXT), CAST(NAV AS TEXT), coalesce(L_SETTLE_DATE, '') FROM TCOUNTEROPENFUNDDEAL";

// A stored number as the counter's texts are compared: fixed to `decimals` places (as either backend
// writes it: 1234.5 or 1234.50).
inline std::string Fixed(const std::string& number, int decimals) {
    if (number.empty()) return number;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::strtod(number.c_str(), nullptr));
    return buf;
}

// The mirrored deals with their shares and NAV fixed as the expectation has them.
inline std::set<Row> StoredDeals(Db& trade) {
    std::set<Row> out;
    for (auto r : trade.Rows(kMirrorDeals)) {
        r[5] = Fixed(r[5], 2);
        r[6] = Fixed(r[6], 4);
        out.insert(std::move(r));
    }
    return out;
}
inline const char* const kMirrorShares =
    "SELECT VC_BRANCH_NO, VC_FUND_ACCOUNT, VC_FUND_CODE, VC_FUND_NAME FROM TCOUNTERFUNDSHARE";

// The mirror tables hold exactly the expected rows, each once, all of the business date.
inline void ExpectMirrorHolds(E2eWorld& w, const Expected& e, const Dates& d) {
    Db trade = w.TradeDb();
    EXPECT_EQ(Set(trade, kMirrorEntrusts), e.entrusts);
    EXPECT_EQ(StoredDeals(trade), e.deals);
    EXPECT_EQ(Set(trade, kMirrorShares), e.shares);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT"), long(e.entrusts.size()));
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL"), long(e.deals.size()));
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTERFUNDSHARE"), long(e.shares.size()));
    for (const char* table : {"TCOUNTEROPENFUNDENT", "TCOUNTEROPENFUNDDEAL", "TCOUNTERFUNDSHARE"})
        EXPECT_EQ(trade.Count(std::string("SELECT count(*) FROM ") + table + " WHERE L_DATE <> " + d.today), 0)
            << table;
}

// Pending records that the settlement selection picks (status aside): business flag known, a settle flag
// on, of today, default status '0' or empty, class 'A'.
inline const char* const kSelectable =
    "FROM TPENDSETTLE a, TBUSINFLAG o WHERE a.L_BUSIN_FLAG = o.L_BUSIN_FLAG AND (a.C_CASHSETTLE_FLAG = '1' OR "
    "a.C_STOCKSETTLE_FLAG = '1') AND a.L_SETTLE_DATE = %D AND a.L_TRADE_DATE = %D AND "
    "coalesce(nullif(a.C_SETTLE_DFAULTD_STATUS, ''), '0') = '0' AND a.C_BUSIN_CLASS = 'A'";

inline std::string Selectable(const Dates& d) {
    std::string s = kSelectable;
    for (size_t p; (p = s.find("%D")) != std::string::npos;) s.replace(p, 2, d.today);
    return s;
}

inline std::string Status(Db& db, int serial) {
    return db.Value("SELECT coalesce(C_STATUS, '') FROM TPENDSETTLE WHERE L_SERIAL_NO = " + std::to_string(serial));
}

// After the passes: every mirrored deal liquidated into a pending record of today, and every record the
// settlement selection picks settled.
inline void ExpectLiquidatedAndSettled(E2eWorld& w, const Expected& e, const Dates& d) {
    Db trade = w.TradeDb();
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE CLBZ <> '1'"), 0);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'"), long(e.deals.size()));
    EXPECT_EQ(trade.Count("SELECT count(*) " + Selectable(d) + " AND a.C_STATUS <> '2'"), 0);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%' AND C_STATUS <> '2'"), 0);
}

// Every flow once, every pending settlement of a counter deal once and settled.
inline void ExpectExactlyOnce(E2eWorld& w, const Expected& e, const Dates& d) {
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
    Db trade = w.TradeDb();
    // A switch's two deals share their deliver number; their business flags differ.
    EXPECT_EQ(trade.Count("SELECT count(*) FROM (SELECT DISTINCT VC_ORIGINAL_NO, L_BUSIN_FLAG FROM TPENDSETTLE "
                          "WHERE VC_ORIGINAL_NO LIKE 'GT%') pending"),
              trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'"));
}

}  // namespace gtquery::e2e

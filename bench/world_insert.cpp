// The cost of one insert into a mirror table of the world's SQLite trading database, as the gateway
// runs it: with its values written into the statement, compiled afresh ("text"), with its values
// lifted out and the compiled shape kept ("lifted"), and compiled afresh with the Oracle rules'
// triggers dropped ("no rules", the floor). Each mode runs in one transaction that is rolled back.
//   gtq_bench_world_insert COPY_OF_TRADE_DB [ROWS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "world/sqlite_db.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Insert(int i, bool conditional) {
    std::string key = std::to_string(i);
    key = "3" + std::string(19 - key.size(), '0') + key;  // 20 digits, as the counter's keys
    const std::string values = "1001, '" + key + "', '20240102', 20240102, 'A" + std::to_string(i) +
                               "', 122, '认购', '', " + std::to_string(i) +
                               ".25, 100.00, 20240102, 93000, 'T', '', '', 'F" + std::to_string(i % 50) +
                               "', 'C', 'F001', 'Fund', '0', '0', '0', '0', '0', '0', '0', "
                               "'X', 1.0123, '0', ''";
    const std::string cols =
        "BRANCH_NO, DELIVER_NO, ALLOT_DATE, ALLOTDATE, ALLOTNO, BUSINESS_FLAG, BUSINESS_NAME, BFLAG_NAME, BALANCE, "
        "SHARES, L_DATE, L_TIME, TRANS_CODE, HOPE_DATE, HOPEDATE, FUND_ACCOUNT, FUND_COMPANY, FUND_CODE, FUND_NAME, "
        "FARE_SX, TA_FARE, STAMP_TAX, OTHER_FARE, TAFARE, STAMPTAX, OTHERFARE, EXCHANGE_NAME, NAV, CLBZ, "
        "L_SETTLE_DATE";
    if (!conditional) return "INSERT INTO TCOUNTEROPENFUNDDEAL (" + cols + ") VALUES (" + values + ")";
    return "INSERT INTO TCOUNTEROPENFUNDDEAL (" + cols + ") SELECT " + values +
           " WHERE NOT EXISTS (SELECT 1 FROM TCOUNTEROPENFUNDDEAL WHERE DELIVER_NO = '" + key + "')";
}

double Run(gtquery::world::SqliteDb& db, int rows, bool lifted, bool conditional) {
    db.Run("BEGIN IMMEDIATE");
    const auto start = Clock::now();
    for (int i = 0; i < rows; ++i) {
        const std::string sql = Insert(i, conditional);
        auto st = lifted ? db.PrepareLifted(sql) : std::nullopt;
        if (lifted && !st) std::fprintf(stderr, "not lifted: %s\n", sql.c_str()), std::exit(1);
        if (!st) st.emplace(db.Prepare(sql));
        while (st->Step()) {
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rows;
    db.Run("ROLLBACK");
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return std::fprintf(stderr, "usage: %s COPY_OF_TRADE_DB [ROWS]\n", argv[0]), 2;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 2000;
    auto db = gtquery::world::SqliteDb::Open(argv[1]);
    for (bool conditional : {false, true}) {
        const char* shape = conditional ? "conditional" : "plain";
        std::printf("%s insert, text:    %.1f us\n", shape, Run(*db, rows, false, conditional));
        std::printf("%s insert, lifted:  %.1f us\n", shape, Run(*db, rows, true, conditional));
    }
    std::vector<std::string> triggers;
    for (const char* schema : {"main", "temp"}) {
        auto st = db->Prepare(std::string("SELECT name FROM ") + schema + ".sqlite_master WHERE type = 'trigger'");
        while (st.Step()) triggers.push_back(std::string(schema) + "." + st.Text(0));
    }
    db->Run("BEGIN IMMEDIATE");
    for (const auto& t : triggers) db->Exec("DROP TRIGGER " + t);
    db->Run("COMMIT");
    for (bool conditional : {false, true})
        std::printf("%s insert, no rules: %.1f us\n", conditional ? "conditional" : "plain",
                    Run(*db, rows, false, conditional));
    return 0;
}

#include "service_table.h"

#include "common/gbk_text.h"

namespace gtquery::world {

SqliteDb& WorldSession::Trade() {
    if (!trade_) trade_ = SqliteDb::Open(folder_ + kTradeDb);
    return *trade_;
}

SqliteDb& WorldSession::Counter() {
    if (!counter_) counter_ = SqliteDb::Open(folder_ + kCounterDb);
    return *counter_;
}

bool SqlFaultCounter::Take(const WorldFaults& faults, const std::string& sql) {
    if (faults.failingSql.empty() || UpperAscii(sql).find(UpperAscii(faults.failingSql)) == std::string::npos) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (text_ != faults.failingSql) {
        text_ = faults.failingSql;
        used_ = 0;
    }
    if (faults.failingSqlTimes > 0 && used_ >= faults.failingSqlTimes) return false;
    ++used_;
    return true;
}

bool InsertReplyCounter::Drop(const WorldFaults& faults, const std::string& sql) {
    if (faults.dropInsertReplies <= 0 || UpperAscii(sql).find("INSERT") == std::string::npos) return false;
    std::lock_guard<std::mutex> g(lock_);
    return ++inserts_ % faults.dropInsertReplies == 0;
}

ServiceTable ServiceTable::Standard() {
    ServiceTable t;
    auto sqlFaults = std::make_shared<SqlFaultCounter>();
    auto drops = std::make_shared<InsertReplyCounter>();
    for (const char* name : {"svc_select_sql", "EXECSQL", "EXECSQL2", "svc_super_query", "xvc_select_sql", "xEXECSQL",
                             "xEXECSQL2", "xvc_super_query"})
        t.Add(name, [sqlFaults, drops](const ServiceCall& call) { return GatewayService(call, *sqlFaults, *drops); });
    // The network probe: answers whatever it is sent with a short acknowledgement.
    t.Add("svc_testnetwork", [](const ServiceCall&) { return ServiceOutcome::Ok("<ErrCode>0</ErrCode>"); });
    t.Add("svc_liqdat_qry", CounterQueryService);
    t.Add("svc_Elec_dx", LiquidationService);
    t.Add("svc_SettleMgt", SettlementService);
    return t;
}

}  // namespace gtquery::world

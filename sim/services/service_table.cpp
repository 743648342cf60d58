#include "service_table.h"

namespace gtquery::world {

SqliteDb& WorldSession::Trade() {
    if (!trade_) trade_ = SqliteDb::Open(folder_ + kTradeDb);
    return *trade_;
}

SqliteDb& WorldSession::Counter() {
    if (!counter_) counter_ = SqliteDb::Open(folder_ + kCounterDb);
    return *counter_;
}

ServiceTable ServiceTable::Standard() {
    ServiceTable t;
    for (const char* name : {"svc_select_sql", "EXECSQL", "EXECSQL2", "svc_super_query", "xvc_select_sql", "xEXECSQL",
                             "xEXECSQL2", "xvc_super_query"})
        t.Add(name, GatewayService);
    // The network probe: answers whatever it is sent with a short acknowledgement.
    t.Add("svc_testnetwork", [](const ServiceCall&) { return ServiceOutcome::Ok("<ErrCode>0</ErrCode>"); });
    t.Add("svc_liqdat_qry", CounterQueryService);
    t.Add("svc_Elec_dx", LiquidationService);
    t.Add("svc_SettleMgt", SettlementService);
    return t;
}

}  // namespace gtquery::world

#pragma once
// The tables of the world's trading database (trade.db) and of its counter (counter.db), and the
// reply columns the counter serves, in the order it sends them.
#include <string>
#include <vector>

namespace gtquery::world {

// The trading schema as Oracle DDL (tables and indexes): the one definition every backend loads,
// translated to its own dialect.
std::string OracleTradeSchemaSql();
// trade.db's schema: that DDL for SQLite, the DUAL view and the triggers that keep Oracle's value rules
// (sqlite_oracle_rules.h).
std::string TradeSchemaSql();
std::string CounterSchemaSql();

// Reply columns of svc_liqdat_qry per kind of flow; each is a TEXT column of the counter table.
const std::vector<std::string>& CounterEntrustColumns();
const std::vector<std::string>& CounterDealColumns();
const std::vector<std::string>& CounterShareColumns();

}  // namespace gtquery::world

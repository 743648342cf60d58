#pragma once
// What the gateway answers a query with, whichever backend ran it, and the column facts both backends
// type their answers by.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway_package.h"
#include "gateway/gateway_server_package.h"

namespace gtquery::world {

class PgDb;
struct OracleScript;

struct GatewayRows {
    std::vector<TGatewayColumn> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

// 'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS', as the databases write a date.
bool LooksLikeDateTime(std::string_view v);
// A date as the gateway sends it: yyyymmdd or yyyymmdd hh:mm:ss.
std::string GatewayDateText(std::string_view v);
// A column name as the packet takes it: upper case, at most kMaxColumnName bytes, never half a character.
std::string PacketColumnName(const std::string& name);

// Runs the task's script (its statements still in Oracle's text) on the PostgreSQL trading database:
// the first statement's rows when `rows`; returns the rows changed.
int64_t RunPostgresScript(PgDb& db, const OracleScript& script, const TKxParams& params, GatewayRows* rows);

}  // namespace gtquery::world

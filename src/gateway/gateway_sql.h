#pragma once
// The gateway datasets behind Sql's rows and statements, with the dataset's habits kept inside.
#include <memory>
#include <string>

#include "gateway/gateway_env.h"
#include "gateway/sql.h"

namespace gtquery {

class TKXDataBase;
class TKXQuery;

// Two datasets on one connection ("KXDB" + tick count). Statements go through the first; a statement
// on a dataset without an open result first opens "  select sysdate from dual " on it, so the first
// SELECT is left open there (as the account list of a pass always was), and a SELECT made while it
// holds a result goes to the second, whose result leaves with its rows (a new one takes its place).
// Rows are read from the reply where it is kept, not copied. Not thread-safe.
class TGatewaySql {
public:
    explicit TGatewaySql(const GatewayEnv& env);
    ~TGatewaySql();
    TGatewaySql(const TGatewaySql&) = delete;
    TGatewaySql& operator=(const TGatewaySql&) = delete;

    SqlRows Query(const std::string& sql);
    void Execute(const std::string& sql);

private:
    std::shared_ptr<TKXQuery> NewReads() const;

    GatewayEnv env_;
    std::unique_ptr<TKXDataBase> database_;
    // Shared with the rows read from them (SqlRows::source), which may outlive this object.
    std::shared_ptr<TKXQuery> statements_;
    std::shared_ptr<TKXQuery> reads_;
};

}  // namespace gtquery

#include "gateway/gateway_sql.h"

#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/kx_database.h"
#include "gateway/kx_query.h"
#include "platform/os/os.h"

namespace gtquery {

size_t SqlRows::Column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (SameTextAscii(columns[i], name)) return i;
    throw Failure("Field '" + name + "' not found");
}

const Variant& SqlRows::At(size_t row, size_t column) const {
    if (!failures.empty())
        if (auto it = failures.find({row, column}); it != failures.end()) std::rethrow_exception(it->second);
    return rows.at(row).at(column);
}

namespace {

SqlRows ReadRows(TKXQuery& q) {
    SqlRows rows;
    for (int i = 0; i < q.FieldCount(); ++i) rows.columns.push_back(q.Fields(i).FieldName());
    rows.rows.reserve(static_cast<size_t>(std::max(0, q.RecordCount())));
    for (q.First(); !q.Eof(); q.Next()) {
        std::vector<Variant>& row = rows.rows.emplace_back();
        for (int i = 0; i < q.FieldCount(); ++i) {
            try {
                row.push_back(q.Fields(i).AsVariant());
            } catch (...) {
                rows.failures[{rows.rows.size() - 1, row.size()}] = std::current_exception();
                row.emplace_back();
            }
        }
    }
    return rows;
}

}  // namespace

TGatewaySql::TGatewaySql(const GatewayEnv& env)
    : database_(std::make_unique<TKXDataBase>(env.variables)), statements_(std::make_unique<TKXQuery>(env)) {
    // Every object has its own connection name.
    database_->SetDatabaseName("KXDB" + std::to_string(os::TickCount()));
    statements_->SetDatabaseName(database_->DatabaseName());
    reads_ = std::make_unique<TKXQuery>(env);
    reads_->SetDatabaseName(database_->DatabaseName());
}

TGatewaySql::~TGatewaySql() {
    database_.reset();
    statements_.reset();
    reads_.reset();
}

SqlRows TGatewaySql::Query(const std::string& sql) {
    TKXQuery& q = statements_->Active() ? *reads_ : *statements_;
    if (q.Active()) q.Close();
    q.SQL().SetText(sql);
    q.Open();
    SqlRows rows = ReadRows(q);
    if (&q == reads_.get()) q.Close();
    return rows;
}

void TGatewaySql::Execute(const std::string& sql) {
    if (!statements_->Active()) {
        statements_->SQL().Clear();
        statements_->SQL().Add("  select sysdate from dual ");
        statements_->Open();
    }
    statements_->SQL().Clear();
    statements_->SQL().Add(sql);
    statements_->ExecSQL();
}

}  // namespace gtquery

#include "gateway/gateway_sql.h"

#include <algorithm>
#include <stdexcept>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "common/thread_annotations.h"
#include "gateway/kx_database.h"
#include "gateway/kx_query.h"
#include "platform/os/os.h"

namespace gtquery {

size_t SqlRows::Column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (SameTextAscii(columns[i], name)) return i;
    throw Failure("Field '" + name + "' not found");
}

Variant SqlRows::At(size_t row, size_t column) const {
    if (source) return source->Value(row, column);
    if (!failures.empty())
        if (auto it = failures.find({row, column}); it != failures.end()) std::rethrow_exception(it->second);
    return rows.at(row).at(column);
}

namespace {

// The open dataset of a SELECT, read in place: a value is converted when it is asked for, so the
// selection's rows stay the reply's bytes and a value that cannot be read fails only its reader.
// Reading moves the dataset's cursor, so reads are one at a time (account workers share the list).
class DatasetRows final : public SqlRowSource {
public:
    explicit DatasetRows(std::shared_ptr<TKXQuery> dataset) : owner_(std::move(dataset)), dataset_(owner_.get()) {}
    size_t RowCount() const override {
        MutexLock lock(lock_);
        return Rows();
    }
    Variant Value(size_t row, size_t column) const override {
        MutexLock lock(lock_);
        if (row >= Rows() || column >= static_cast<size_t>(dataset_->FieldCount()))
            throw std::out_of_range("SqlRows: no value at row " + std::to_string(row) + ", column " +
                                    std::to_string(column));
        dataset_->SetRecNo(static_cast<int>(row) + 1);
        return dataset_->Fields(static_cast<int>(column)).AsVariant();
    }

private:
    size_t Rows() const REQUIRES(lock_) { return static_cast<size_t>(std::max(0, dataset_->RecordCount())); }

    mutable Mutex lock_;
    const std::shared_ptr<TKXQuery> owner_;
    // Reading moves the dataset's cursor: every use, through this view of owner_, holds the lock.
    TKXQuery* const dataset_ PT_GUARDED_BY(lock_);
};

SqlRows RowsOf(const std::shared_ptr<TKXQuery>& q) {
    SqlRows rows;
    for (int i = 0; i < q->FieldCount(); ++i) rows.columns.push_back(q->Fields(i).FieldName());
    rows.source = std::make_shared<DatasetRows>(q);
    return rows;
}

}  // namespace

TGatewaySql::TGatewaySql(const GatewayEnv& env)
    : env_(env), database_(std::make_unique<TKXDataBase>(env.variables)), statements_(std::make_shared<TKXQuery>(env)) {
    // Every object has its own connection name.
    database_->SetDatabaseName("KXDB" + std::to_string(os::TickCount()));
    statements_->SetDatabaseName(database_->DatabaseName());
    reads_ = NewReads();
}

std::shared_ptr<TKXQuery> TGatewaySql::NewReads() const {
    auto q = std::make_shared<TKXQuery>(env_);
    q->SetDatabaseName(database_->DatabaseName());
    return q;
}

TGatewaySql::~TGatewaySql() {
    database_.reset();
    statements_.reset();
    reads_.reset();
}

SqlRows TGatewaySql::Query(const std::string& sql) {
    // The first dataset's result is never reopened while it is open, so its rows can be read from it
    // for as long as they are kept; a result of the second goes with its rows and the next read gets a
    // new dataset (closing sends nothing, so no request moves).
    const bool second = statements_->Active();
    std::shared_ptr<TKXQuery> q = second ? reads_ : statements_;
    if (q->Active()) q->Close();
    q->SQL().SetText(sql);
    q->Open();
    if (second) reads_ = NewReads();
    return RowsOf(q);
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

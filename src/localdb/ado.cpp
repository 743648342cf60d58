/*
 * Gives connections and queries an ADO-like surface over one OdbcConnection each. TADOQuery::Open
 * fetches the whole result into rows_, and current_ then walks it as a plain index, so moving
 * between rows never goes back to the driver. Closing a query drops its rows but leaves the
 * connection up for the next statement.
 */
#include "localdb/ado.h"

#include "common/failure.h"
#include "common/gbk_text.h"

namespace gtquery {

// ---- TADOConnection

void TADOConnection::SetConnectionString(const std::string& connectionString) {
    if (connectionString == connectionString_) return;
    Close();
    connectionString_ = connectionString;
}

void TADOConnection::Open() {
    if (!odbc_.Connected()) odbc_.Connect(connectionString_);
}

void TADOConnection::Close() { odbc_.Disconnect(); }

int64_t TADOConnection::Execute(const std::string& sql) {
    Open();
    return odbc_.Execute(sql);
}

// ---- TADOQuery

void TADOQuery::SetConnectionString(const std::string& connectionString) {
    Close();
    // The same text on a live connection keeps it, which saves a reconnect; otherwise the next
    // Open or ExecSQL connects with the new text.
    if (connectionString == connectionString_ && odbc_.Connected()) return;
    odbc_.Disconnect();
    connectionString_ = connectionString;
}

void TADOQuery::SetSQL(const std::string& sql) {
    Close();
    sql_ = sql;
}

void TADOQuery::EnsureConnected() {
    if (!odbc_.Connected()) odbc_.Connect(connectionString_);
}

void TADOQuery::Open() {
    Close();
    EnsureConnected();
    // active_ is set only after this succeeds, so a failed query leaves the object closed and
    // empty.
    rows_ = odbc_.Query(sql_);
    active_ = true;
    current_ = 0;
}

void TADOQuery::Close() {
    active_ = false;
    rows_ = OdbcRowSet();
    current_ = 0;
}

int64_t TADOQuery::ExecSQL() {
    Close();
    EnsureConnected();
    return odbc_.Execute(sql_);
}

int TADOQuery::RecordCount() const { return active_ ? int(rows_.rows.size()) : 0; }

void TADOQuery::First() { current_ = 0; }

void TADOQuery::Next() {
    // Stops at the row count, one past the last row, where Eof is true.
    if (current_ < rows_.rows.size()) ++current_;
}

bool TADOQuery::Eof() const { return !active_ || current_ >= rows_.rows.size(); }

int TADOQuery::FieldCount() const { return active_ ? int(rows_.columns.size()) : 0; }

std::string TADOQuery::FieldName(int index) const {
    if (!active_) throw Failure("Cannot perform this operation on a closed dataset");
    if (index < 0 || size_t(index) >= rows_.columns.size())
        throw Failure("List index out of bounds (" + std::to_string(index) + ")");
    return rows_.columns[size_t(index)];
}

Variant TADOQuery::FieldValue(int index) const {
    FieldName(index);  // validates the query state and the index
    if (Eof()) return Variant();
    return rows_.rows[current_][size_t(index)];
}

Variant TADOQuery::FieldByName(const std::string& name) const {
    if (!active_) throw Failure("Cannot perform this operation on a closed dataset");
    // Names compare without regard to case, and the first of several equal names wins.
    for (size_t i = 0; i < rows_.columns.size(); ++i)
        if (SameTextAscii(rows_.columns[i], name)) return FieldValue(int(i));
    throw Failure("Field '" + name + "' not found");
}

}  // namespace gtquery

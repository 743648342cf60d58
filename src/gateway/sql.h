#pragma once
// What the task asks of the trading database: the rows of a SELECT, a statement without rows, one
// value. The production implementation is the gateway's (gateway_sql.h) beside the public function
// library's one-value read, made in the wiring; a test answers from a table of its own.
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/variant.h"

namespace gtquery {

// Rows kept where they arrived (the gateway's reply), each value read when it is asked for.
class SqlRowSource {
public:
    virtual ~SqlRowSource() = default;
    virtual size_t RowCount() const = 0;
    // Fails as the value's read fails; std::out_of_range outside the rows or columns.
    virtual Variant Value(size_t row, size_t column) const = 0;
};

// The rows of a SELECT: the column names as the reply gives them, every value as the dataset reads it
// (a null stays null). A value the dataset cannot read fails where it is read, as the dataset's field
// does, so that one bad value fails only what reads it. The values are either the table `rows` or,
// when `source` is set, read from it: a large selection then costs no copy of every value.
struct SqlRows {
    std::vector<std::string> columns;
    std::vector<std::vector<Variant>> rows;
    // The failure of each value that could not be read, by row and column (empty when none).
    std::map<std::pair<size_t, size_t>, std::exception_ptr> failures = {};
    std::shared_ptr<const SqlRowSource> source = {};

    size_t RowCount() const { return source ? source->RowCount() : rows.size(); }
    // The column's index, ASCII case ignored; fails "Field '" + name + "' not found" as the dataset does.
    size_t Column(const std::string& name) const;
    // A value by row and column; raises the value's failure when it could not be read.
    Variant At(size_t row, size_t column) const;
    Variant At(size_t row, const std::string& name) const { return At(row, Column(name)); }
};

// Each call fails as its implementation does (Failure with the text an operator sees).
class Sql {
public:
    virtual ~Sql() = default;
    virtual SqlRows Query(const std::string& sql) = 0;
    virtual void Execute(const std::string& sql) = 0;
    // The first column of the first row of a SELECT; null when there is no row.
    virtual Variant Value(const std::string& sql) = 0;
};

}  // namespace gtquery

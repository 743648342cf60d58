#pragma once
// The one place that speaks ODBC (through the unixODBC driver manager): a connection, its statements
// and their rows. Every value leaves as a Variant; every failure as a Failure carrying the driver's text.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/variant.h"

namespace gtquery {

// One result set, fetched in full. SQL NULL arrives as a null Variant; integers as Int32 (Int64 when they
// do not fit or the column is a 64-bit one), exact decimals as integers when they are whole and as
// double otherwise, floating columns as double, date/time columns as date-time, everything else as text.
struct OdbcRowSet {
    std::vector<std::string> columns;        // column names as the driver reports them
    std::vector<std::vector<Variant>> rows;  // rows[r][c]
};

class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;
    OdbcConnection(OdbcConnection&&) noexcept;
    OdbcConnection& operator=(OdbcConnection&&) noexcept;

    // Connects with an ODBC connection string ("DRIVER=SQLite3;Database=/path/file.db;Timeout=5000"),
    // without prompting. A connection already open is closed first. The login waits at most 15 s,
    // each statement 30 s (query timeout), where the driver supports these attributes.
    void Connect(const std::string& connectionString);
    void Disconnect();
    bool Connected() const;

    // Runs a statement; answers the rows it affected (-1 when the driver cannot tell, e.g. a SELECT).
    int64_t Execute(const std::string& sql);

    // Runs a statement and fetches the rows of its result set, at most maxRows of them.
    // A statement that produces no result set fails with "CommandText does not return a result set".
    OdbcRowSet Query(const std::string& sql, size_t maxRows = std::numeric_limits<size_t>::max());

private:
    struct Handles;
    std::unique_ptr<Handles> h_;
};

}  // namespace gtquery

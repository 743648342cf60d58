#pragma once
// The ADO objects the task uses, as thin classes over one ODBC connection each: exactly the operations
// the settings store, the resource pool and the system-parameter reader need.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/variant.h"
#include "localdb/odbc_connection.h"

namespace gtquery {

// Common base of the pooled objects; the pool keys them by class name.
class TAdoComponent {
public:
    virtual ~TAdoComponent() = default;
    virtual const char* ClassName() const = 0;
};

class TADOConnection : public TAdoComponent {
public:
    TADOConnection() = default;
    const char* ClassName() const override { return "TADOConnection"; }

    // A different text closes an open connection; an empty one just leaves it dropped.
    void SetConnectionString(const std::string& connectionString);
    const std::string& ConnectionString() const { return connectionString_; }
    // ODBC never prompts (SQL_DRIVER_NOPROMPT); kept so preparation reads as the system does it.
    void SetLoginPrompt(bool prompt) { loginPrompt_ = prompt; }
    bool LoginPrompt() const { return loginPrompt_; }

    void Open();
    void Close();
    bool Connected() const { return odbc_.Connected(); }
    // Runs a statement on the open connection (opening it first); answers the rows affected.
    int64_t Execute(const std::string& sql);

private:
    std::string connectionString_;
    bool loginPrompt_ = true;
    OdbcConnection odbc_;
};

// A query with its own connection, opened on first use and kept until the connection string changes.
// Open fetches the whole result: the task's reads are a handful of rows.
class TADOQuery : public TAdoComponent {
public:
    TADOQuery() = default;
    const char* ClassName() const override { return "TADOQuery"; }

    // Closes the query; a different text drops the connection (an empty one leaves none).
    void SetConnectionString(const std::string& connectionString);
    const std::string& ConnectionString() const { return connectionString_; }

    // Setting the SQL text closes an open result, as the framework's query does.
    void SetSQL(const std::string& sql);
    const std::string& SQL() const { return sql_; }

    void Open();  // runs the SQL, keeps its rows and stands on the first
    void Close();
    bool Active() const { return active_; }
    int64_t ExecSQL();  // runs the SQL without a result; answers the rows affected

    int RecordCount() const;  // rows of the open result (0 when closed)
    void First();
    void Next();
    bool Eof() const;  // true when closed, empty or past the last row

    int FieldCount() const;
    std::string FieldName(int index) const;
    // Values of the current row; null when there is no current row. An index outside the fields,
    // a closed query or an unknown name fails.
    Variant FieldValue(int index) const;
    Variant FieldByName(const std::string& name) const;

private:
    void EnsureConnected();

    std::string connectionString_;
    std::string sql_;
    OdbcConnection odbc_;
    OdbcRowSet rows_;
    bool active_ = false;
    size_t current_ = 0;
};

// A query carrying its own lock, held by its user for a whole read (lock()/unlock() make it lockable
// with std::lock_guard). Like a critical section the owning thread may enter it again: the pause after a
// failed read processes that thread's messages while the lock is held.
class TLockAdoQuery : public TADOQuery {
public:
    const char* ClassName() const override { return "TLockAdoQuery"; }
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex mutex_;
};

class TLockAdoConnection : public TADOConnection {
public:
    const char* ClassName() const override { return "TLockAdoConnection"; }
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace gtquery

// _FetchSQL: one-value reads over ODBC with the login's connection string.
#include <mutex>

#include "common/failure.h"
#include "localdb/odbc_connection.h"
#include "platform/bindings/q7pubfunc.h"
#include "pubfunc_settings.h"

namespace gtquery::pubfunc {
namespace {

// One connection for the process, kept between calls and serialised: callers read one value at a
// time. It is dropped after a failure so that the next call connects afresh.
struct SharedConnection {
    std::mutex mutex;
    OdbcConnection connection;
    std::string connectionString;
};

SharedConnection& Shared() {
    static SharedConnection s;
    return s;
}

Variant FetchFirstValue(const std::string& sql) {
    const std::string connectionString = LoginValue(*LoadSettings(), "ConnectionString");
    if (connectionString.empty())
        throw Failure("q7pubfunc.ini: [Login] ConnectionString is not set (" + SettingsPath() + ")");
    SharedConnection& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A kept connection may have gone stale (the database was restarted since the last call): a read
    // that fails on it is tried once more on a new connection, as a client library reconnects. A
    // failure on a fresh connection is the answer.
    for (int attempt = 0;; ++attempt) {
        const bool kept = s.connection.Connected() && s.connectionString == connectionString;
        try {
            if (!kept) {
                s.connection.Disconnect();
                s.connection.Connect(connectionString);
                s.connectionString = connectionString;
            }
            OdbcRowSet rows = s.connection.Query(sql, 1);
            if (rows.rows.empty() || rows.rows.front().empty()) return Variant::Null();
            return rows.rows.front().front();
        } catch (...) {
            s.connection.Disconnect();
            s.connectionString.clear();
            if (!kept || attempt > 0) throw;
        }
    }
}

}  // namespace
}  // namespace gtquery::pubfunc

extern "C" void GTQ_LIBCALL _FetchSQL(gtquery::Variant* result, const char* sql, int32_t, int32_t, int32_t) {
    if (!result) throw gtquery::Failure("_FetchSQL: no result variable");
    *result = gtquery::pubfunc::FetchFirstValue(sql ? sql : "");
}

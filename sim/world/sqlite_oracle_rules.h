#pragma once
// Oracle's value rules (oracle_rules.h) kept by the world's SQLite trading database:
// - a NUMBER column is declared so that SQLite keeps its values as text ("NUMBER TEXT(p,s)": text
//   affinity): a value is its exact decimal text at any precision (20-digit keys included), and it
//   compares with a number literal as its number does once it is stored in canonical form;
// - triggers in the file refuse, on every connection (the world's, the task's ODBC driver, a test's
//   plain libsqlite3 handle), what is no number (ORA-01722), a number with more digits before the point
//   than its column has (ORA-01438) and a text longer than its VARCHAR2/CHAR in bytes (ORA-12899). They
//   are SQLite's built-in SQL only, no function of ours;
// - the world's own connections (the gateway, the services, `init`: SqliteDb) also store every value as
//   Oracle would: '' as null, a number in its canonical text, rounded to its scale (ORA-01438 after the
//   rounding). That needs the C++ of CanonicalNumber, in temporary triggers of the connection.
#include <string>
#include <vector>

#include "oracle_rules.h"

namespace gtquery::world {

class SqliteDb;

// The Oracle DDL with NUMBER columns declared for text affinity; everything else unchanged.
std::string SqliteDdlFromOracle(const std::string& oracleDdl);

// The checking triggers of these tables (after every insert and update of a row).
std::string SqliteOracleCheckTriggers(const std::vector<OracleTable>& tables);

// Makes the connection store values as Oracle does, on every table of the file that has the checking
// triggers (a file without them is left alone). Called at every open, and again after the schema was
// made on this connection.
void StoreAsOracle(SqliteDb& db);

}  // namespace gtquery::world

#pragma once
// The PostgreSQL cluster of a world whose trading database is on the server backend: it lives in
// DIR/pg (data, socket, server log), listens on its Unix socket only (no TCP: no password to keep)
// with trust for that socket, and runs as an unprivileged user when the world's programs run as
// root (PostgreSQL refuses root). The database is SQL_ASCII, so the task's GBK bytes are stored and
// read back as they are, as a ZHS16GBK database with a GBK client keeps them.
#include <string>

#include "pg_db.h"

namespace gtquery::world {

class PgCluster {
public:
    static constexpr const char* kDatabase = "trade";
    static constexpr const char* kRole = "tradesim";
    static constexpr int kPort = 5432;

    // `folder`: the world folder (with or without a trailing separator).
    explicit PgCluster(const std::string& folder);

    std::string Dir() const { return dir_; }
    std::string DataDir() const { return dir_ + "/data"; }
    std::string LogFile() const { return dir_ + "/server.log"; }
    PgAddress Address() const { return {dir_, kPort, kDatabase, kRole}; }
    // The host's ODBC connection string for psqlodbc (the ANSI driver: bytes pass unconverted).
    std::string OdbcConnectionString() const;

    // initdb into DIR/pg (removing an older one), the server's settings, the database with orafce.
    void Create();
    bool Running() const;
    // Starts the server and waits until it takes connections; a running one is left as it is.
    void Start();
    // A fast shutdown (sessions ended, everything committed kept); nothing when it is not running.
    void Stop();
    // The postmaster's process id from its pid file (-1 when none).
    int ServerPid() const;

private:
    std::string dir_;
};

// The world's trading schema (the Oracle DDL of world_schema) in PostgreSQL's types, with what keeps
// Oracle's rules there: '' stored as null, no NaN or infinity in a number, the sequences, the unique
// identities of the mirror rows, sf_init_date.
std::string PostgresTradeSchemaSql();

}  // namespace gtquery::world

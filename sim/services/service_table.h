#pragma once
// The world's services: name -> handler. A handler answers success with a reply, a service failure
// (the caller's tpcall returns TPESVCFAIL with the reply) or a server error.
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "wal_checkpointer.h"
#include "world/pg_db.h"
#include "world/sqlite_db.h"
#include "world/trade_db.h"
#include "world/world_settings.h"

namespace gtquery {
struct GatewaySignatureSettings;
}

namespace gtquery::world {

struct ServiceOutcome {
    // Lost: the work was done, but the reply never reaches the caller (the server drops the
    // connection instead of answering), as when a reply is lost on the network.
    enum class Kind { Success, Failure, Lost };
    Kind kind = Kind::Success;
    std::string reply;

    static ServiceOutcome Ok(std::string r) { return {Kind::Success, std::move(r)}; }
    static ServiceOutcome Fail(std::string r) { return {Kind::Failure, std::move(r)}; }
    static ServiceOutcome Lose(std::string r) { return {Kind::Lost, std::move(r)}; }
};

// Database handles kept open between client connections: a client that joins for a single call (as
// the gateway does) does not open the files again. A handle serves one session at a time. The
// handles it opens leave their checkpoints to one thread per file.
class WorldDbPool {
public:
    std::unique_ptr<SqliteDb> Take(const std::string& path);
    // Keeps the handle for the next session unless it is left inside a transaction.
    void Give(const std::string& path, std::unique_ptr<SqliteDb> db);
    // The same for the connections to a world's PostgreSQL cluster.
    std::unique_ptr<PgDb> TakePg(const PgAddress& address);
    // A connection that has gone (the server was restarted) is dropped, not kept.
    void GivePg(std::unique_ptr<PgDb> db);

private:
    std::mutex lock_;
    // Before the handles: they tell their checkpointer of commits until they are closed.
    std::map<std::string, std::unique_ptr<WalCheckpointer>> checkpointers_;
    std::multimap<std::string, std::unique_ptr<SqliteDb>> idle_;
    std::vector<std::unique_ptr<PgDb>> idlePg_;
};

// What one client connection's calls share: its handles on the two databases (from the pool, when
// there is one, and given back at the end of the connection).
class WorldSession {
public:
    explicit WorldSession(std::string folder, WorldDbPool* pool = nullptr) : folder_(std::move(folder)), pool_(pool) {}
    ~WorldSession();
    WorldSession(const WorldSession&) = delete;
    WorldSession& operator=(const WorldSession&) = delete;
    SqliteDb& Trade();  // the embedded backend's file
    SqliteDb& Counter();
    PgDb& TradePg();  // the server backend's connection
    // The trading database through the services' interface, on the world's backend.
    TradeDb& TradeFor(const WorldSettings& settings);
    const std::string& folder() const { return folder_; }

private:
    SqliteDb& Handle(std::unique_ptr<SqliteDb>& slot, const char* file);
    std::string folder_;
    WorldDbPool* pool_;
    std::unique_ptr<SqliteDb> trade_;
    std::unique_ptr<SqliteDb> counter_;
    std::unique_ptr<PgDb> tradePg_;
    std::unique_ptr<TradeDb> tradeView_;
};

struct ServiceCall {
    std::string service;
    std::string request;
    WorldSession& session;
    const WorldSettings& settings;
};

using ServiceHandler = std::function<ServiceOutcome(const ServiceCall&)>;

class ServiceTable {
public:
    void Add(const std::string& name, ServiceHandler handler) { handlers_[name] = std::move(handler); }
    const ServiceHandler* Find(const std::string& name) const {
        auto it = handlers_.find(name);
        return it == handlers_.end() ? nullptr : &it->second;
    }
    // Every service of the world.
    static ServiceTable Standard();

private:
    std::map<std::string, ServiceHandler> handlers_;
};

// What the gateway's FailingSql switch has used up: failures counted per switch text, for the life
// of the server (a changed text starts again).
class SqlFaultCounter {
public:
    // True when this statement is to fail now.
    bool Take(const WorldFaults& faults, const std::string& sql);

private:
    std::mutex lock_;
    std::string text_;
    int used_ = 0;
};

// What the gateway's DropInsertReplies switch has counted: the inserts run since the server started.
class InsertReplyCounter {
public:
    // True when this insert's reply is to be lost.
    bool Drop(const WorldFaults& faults, const std::string& sql);

private:
    std::mutex lock_;
    int64_t inserts_ = 0;
};

// The gateway's signature settings made from world.ini once per version of the file, not per call.
class GatewaySignatureCache {
public:
    // Fails as the settings do when a key is missing or bad (and then keeps nothing).
    std::shared_ptr<const GatewaySignatureSettings> For(const WorldSettings& world);

private:
    std::mutex lock_;
    std::shared_ptr<const os::IniFile> source_;  // the file the settings were made from
    std::shared_ptr<const GatewaySignatureSettings> settings_;
};

// The handlers, one per file.
ServiceOutcome GatewayService(const ServiceCall& call, SqlFaultCounter& faults, InsertReplyCounter& drops,
                              GatewaySignatureCache& signatures);
ServiceOutcome CounterQueryService(const ServiceCall& call);
ServiceOutcome LiquidationService(const ServiceCall& call);
ServiceOutcome SettlementService(const ServiceCall& call);

}  // namespace gtquery::world

#include "service_table.h"

#include "common/gbk_text.h"
#include "world/pg_cluster.h"

namespace gtquery::world {

namespace {

constexpr size_t kIdleHandlesPerFile = 16;

// Clients' SQL reaches these handles through the gateway.
std::unique_ptr<SqliteDb> OpenConfined(const std::string& path) {
    auto db = SqliteDb::Open(path);
    db->ConfineToFile();
    return db;
}

}  // namespace

std::unique_ptr<SqliteDb> WorldDbPool::Take(const std::string& path) {
    WalCheckpointer* checkpointer = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = idle_.find(path);
        if (it != idle_.end()) {
            auto db = std::move(it->second);
            idle_.erase(it);
            return db;
        }
        auto& c = checkpointers_[path];
        if (!c) c = std::make_unique<WalCheckpointer>(path);
        checkpointer = c.get();
    }
    auto db = OpenConfined(path);
    checkpointer->Attach(*db);
    return db;
}

void WorldDbPool::Give(const std::string& path, std::unique_ptr<SqliteDb> db) {
    // A half-done transaction ends with the handle; a read-only one is of no use once the file is
    // writable again.
    if (!db || db->InTransaction() || db->ReadOnly()) return;
    std::lock_guard<std::mutex> g(lock_);
    if (idle_.count(path) < kIdleHandlesPerFile) idle_.emplace(path, std::move(db));
}

std::unique_ptr<PgDb> WorldDbPool::TakePg(const PgAddress& address) {
    {
        std::lock_guard<std::mutex> g(lock_);
        while (!idlePg_.empty()) {
            auto db = std::move(idlePg_.back());
            idlePg_.pop_back();
            if (db->Healthy()) return db;
        }
    }
    return PgDb::Open(address);
}

void WorldDbPool::GivePg(std::unique_ptr<PgDb> db) {
    if (!db || !db->Healthy() || db->InTransaction()) return;
    std::lock_guard<std::mutex> g(lock_);
    if (idlePg_.size() < kIdleHandlesPerFile) idlePg_.push_back(std::move(db));
}

WorldSession::~WorldSession() {
    tradeView_.reset();
    if (!pool_) return;
    pool_->GivePg(std::move(tradePg_));
    pool_->Give(folder_ + kTradeDb, std::move(trade_));
    pool_->Give(folder_ + kCounterDb, std::move(counter_));
}

SqliteDb& WorldSession::Handle(std::unique_ptr<SqliteDb>& slot, const char* file) {
    // A handle opened while the file was read-only fails every write until it is opened again.
    if (slot && slot->ReadOnly() && !slot->InTransaction()) slot.reset();
    if (!slot) slot = pool_ ? pool_->Take(folder_ + file) : OpenConfined(folder_ + file);
    return *slot;
}

SqliteDb& WorldSession::Trade() { return Handle(trade_, kTradeDb); }

SqliteDb& WorldSession::Counter() { return Handle(counter_, kCounterDb); }

PgDb& WorldSession::TradePg() {
    // A connection lost with a restarted server is replaced at the next call: that call's failure
    // (ORA-03114) was the one the client had to see.
    if (tradePg_ && !tradePg_->Healthy()) {
        tradeView_.reset();
        tradePg_.reset();
    }
    if (!tradePg_) {
        const PgAddress address = PgCluster(folder_).Address();
        tradePg_ = pool_ ? pool_->TakePg(address) : PgDb::Open(address);
    }
    return *tradePg_;
}

TradeDb& WorldSession::TradeFor(const WorldSettings& settings) {
    if (settings.postgres) return TradePg();
    if (!tradeView_) tradeView_ = SqliteTradeDb(Trade());
    return *tradeView_;
}

bool SqlFaultCounter::Take(const WorldFaults& faults, const std::string& sql) {
    if (faults.failingSql.empty() || UpperAscii(sql).find(UpperAscii(faults.failingSql)) == std::string::npos)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (text_ != faults.failingSql) {
        text_ = faults.failingSql;
        used_ = 0;
    }
    // With failingSqlTimes at 2, the first two matching statements fail and the third passes; at
    // zero or less, matching statements fail without limit.
    if (faults.failingSqlTimes > 0 && used_ >= faults.failingSqlTimes) return false;
    ++used_;
    return true;
}

bool InsertReplyCounter::Drop(const WorldFaults& faults, const std::string& sql) {
    if (faults.dropInsertReplies <= 0 || UpperAscii(sql).find("INSERT") == std::string::npos) return false;
    std::lock_guard<std::mutex> g(lock_);
    // With dropInsertReplies at 3, the inserts numbered 3, 6 and 9 lose their replies.
    return ++inserts_ % faults.dropInsertReplies == 0;
}

ServiceTable ServiceTable::Standard() {
    ServiceTable t;
    auto sqlFaults = std::make_shared<SqlFaultCounter>();
    auto drops = std::make_shared<InsertReplyCounter>();
    auto signatures = std::make_shared<GatewaySignatureCache>();
    for (const char* name : {"svc_select_sql", "EXECSQL", "EXECSQL2", "svc_super_query", "xvc_select_sql", "xEXECSQL",
                             "xEXECSQL2", "xvc_super_query"})
        t.Add(name, [sqlFaults, drops, signatures](const ServiceCall& call) {
            return GatewayService(call, *sqlFaults, *drops, *signatures);
        });
    // The network probe: answers whatever it is sent with a short acknowledgement.
    t.Add("svc_testnetwork", [](const ServiceCall&) { return ServiceOutcome::Ok("<ErrCode>0</ErrCode>"); });
    t.Add("svc_liqdat_qry", CounterQueryService);
    t.Add("svc_Elec_dx", LiquidationService);
    t.Add("svc_SettleMgt", SettlementService);
    return t;
}

}  // namespace gtquery::world

/*
 * Commits report the log's size in frames, and a background thread runs a passive checkpoint on
 * its own handle once the log has grown enough since the last request. The lock is released while
 * the checkpoint runs, so commits do not wait for it.
 */
#include "wal_checkpointer.h"

#include "world/sqlite_db.h"

namespace gtquery::world {

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Loop(); });
}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WalCheckpointer::Attach(SqliteDb& db) {
    db.OnCommit([this](int frames) { Committed(frames); });
}

void WalCheckpointer::Committed(int frames) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (frames < requestedAt_) requestedAt_ = 0;  // the log has started again from its beginning
        // Starting from 0, a commit at 1000 frames asks for a checkpoint and one at 1900 does not.
        if (frames - requestedAt_ < kFrames) return;
        requestedAt_ = frames;
        if (pending_) return;
        pending_ = true;
    }
    wake_.notify_one();
}

int WalCheckpointer::Runs() {
    std::lock_guard<std::mutex> g(lock_);
    return runs_;
}

void WalCheckpointer::Loop() {
    std::unique_ptr<SqliteDb> db;
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return pending_ || stopping_; });
        if (stopping_) break;
        // Cleared before unlocking, so a commit during the checkpoint can ask for another.
        pending_ = false;
        g.unlock();
        try {
            if (!db) db = SqliteDb::Open(path_);
            db->CheckpointPassive();
        } catch (...) {
            db.reset();  // opened again for the next one; the log is checkpointed at the last close anyway
        }
        g.lock();
        ++runs_;
    }
}

}  // namespace gtquery::world

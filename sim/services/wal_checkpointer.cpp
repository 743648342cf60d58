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
    // The hook runs inside the commit on this handle, as SQLite's own checkpoint after a commit does.
    db.OnCommit([this, &db](int frames) {
        if (Committed(frames)) db.CheckpointPassive();
    });
}

bool WalCheckpointer::Committed(int frames) {
    std::unique_lock<std::mutex> g(lock_);
    if (frames < requestedAt_ || frames < caughtUpAt_) requestedAt_ = caughtUpAt_ = 0;  // the log started again
    // A reader that still needs older frames lets no checkpoint finish: the next try comes a while later.
    if (frames >= kCatchUpFrames && frames - caughtUpAt_ >= kFrames / 4) {
        // The thread's checkpoint under way would make this one fail at once, and while clients keep
        // writing the thread is never idle: this handle waits for it, then copies the rest itself.
        pending_ = false;
        idle_.wait(g, [this] { return !running_; });
        caughtUpAt_ = frames;
        return true;
    }
    if (frames - requestedAt_ < kFrames) return false;
    requestedAt_ = frames;
    if (pending_) return false;
    pending_ = true;
    g.unlock();
    wake_.notify_one();
    return false;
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
        pending_ = false;
        running_ = true;
        g.unlock();
        try {
            if (!db) db = SqliteDb::Open(path_);
            db->CheckpointPassive();
        } catch (...) {
            db.reset();  // opened again for the next one; the log is checkpointed at the last close anyway
        }
        g.lock();
        running_ = false;
        ++runs_;
        idle_.notify_all();
    }
}

}  // namespace gtquery::world

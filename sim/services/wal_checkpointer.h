#pragma once
// Checkpoints of one database's write-ahead log on a thread of their own: the commit that lets the log
// pass the threshold does not copy the pages and sync the file itself while its caller waits for the
// reply. Readers and writers in other processes are not waited for (a passive checkpoint); what it
// cannot copy now goes with the next one.
//
// The log starts again from its beginning only when a writer begins with all of it copied. While
// clients keep writing, the next commit always comes before the thread has done, and the log would
// grow for as long as they write: once it has grown past kCatchUpFrames the committing handle copies
// the rest itself, right after its commit, before any other writer can add to it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace gtquery::world {

class SqliteDb;

class WalCheckpointer {
public:
    // SQLite's own threshold: a checkpoint each time the log has grown by this many frames.
    static constexpr int kFrames = 1000;
    // A log this long has not started again since the thread's checkpoints: the committing handle
    // catches up (about 8 MB with pages of 4 KB).
    static constexpr int kCatchUpFrames = 2 * kFrames;

    explicit WalCheckpointer(std::string path);
    // Ends the thread after the checkpoint under way, if any.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Has `db` tell this checkpointer of its commits instead of checkpointing itself; `db` catches up
    // when told to.
    void Attach(SqliteDb& db);
    // A commit left the log with `frames` frames; true when its handle is to catch up now.
    bool Committed(int frames);
    // Checkpoints run so far (for tests).
    int Runs();

private:
    void Loop();

    const std::string path_;
    std::mutex lock_;  // guards what follows
    std::condition_variable wake_;
    std::condition_variable idle_;  // the thread ended a checkpoint
    int requestedAt_ = 0;           // the log's size when the last checkpoint was asked for
    int caughtUpAt_ = 0;            // the log's size when a handle was last told to catch up
    bool pending_ = false, running_ = false, stopping_ = false;
    int runs_ = 0;
    std::thread thread_;
};

}  // namespace gtquery::world

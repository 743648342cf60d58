#pragma once
// Checkpoints of one database's write-ahead log on a thread of their own: the commit that lets the log
// pass the threshold does not copy the pages and sync the file itself while its caller waits for the
// reply. Readers and writers in other processes are not waited for (a passive checkpoint); what it
// cannot copy now goes with the next one.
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

    explicit WalCheckpointer(std::string path);
    // Ends the thread after the checkpoint under way, if any.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Has `db` tell this checkpointer of its commits instead of checkpointing itself.
    void Attach(SqliteDb& db);
    // A commit left the log with `frames` frames.
    void Committed(int frames);
    // Checkpoints run so far (for tests).
    int Runs();

private:
    void Loop();

    const std::string path_;
    std::mutex lock_;  // guards what follows
    std::condition_variable wake_;
    int requestedAt_ = 0;  // the log's size when the last checkpoint was asked for
    bool pending_ = false, stopping_ = false;
    int runs_ = 0;
    std::thread thread_;
};

}  // namespace gtquery::world

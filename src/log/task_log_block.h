#pragma once
// The lines one thread writes to a log while a block is open there, held back and written whole when
// the block closes: no line of another thread comes between them. An account synchronised beside
// others keeps its lines together this way, and each line keeps its own time, level and thread.
#include <string>

namespace gtquery {

class TKxWriteLog;

class TaskLogBlock {
public:
    // Opens a block on the calling thread for the lines it writes to `log` (null: holds nothing, every
    // line goes where it would). Blocks nest: the one opened last holds the lines.
    explicit TaskLogBlock(TKxWriteLog* log);
    // Closes the block if still open.
    ~TaskLogBlock();
    TaskLogBlock(const TaskLogBlock&) = delete;
    TaskLogBlock& operator=(const TaskLogBlock&) = delete;

    // Queues the held lines as one message and ends the block on this thread; later lines go straight
    // to the log. Raises only when memory runs out (the lines are then lost, as a line's would be).
    void Close();

    // The calling thread's open block for `log`, or null.
    static TaskLogBlock* HoldingFor(const TKxWriteLog* log);
    // A finished line (time, level, thread, text and its CR LF), held until Close.
    void Hold(const std::string& line) { lines_ += line; }

private:
    friend class TaskLogBlockPause;
    TKxWriteLog* log_;
    TaskLogBlock* outer_;  // the block that was open on this thread before this one
    std::string lines_;
    bool open_ = true;
};

// For its lifetime the calling thread's lines go straight to the log (a line that belongs to the
// whole pass, said while an account's block is open); the block holds lines again afterwards.
class TaskLogBlockPause {
public:
    TaskLogBlockPause();
    ~TaskLogBlockPause();
    TaskLogBlockPause(const TaskLogBlockPause&) = delete;
    TaskLogBlockPause& operator=(const TaskLogBlockPause&) = delete;

private:
    TaskLogBlock* paused_;
};

}  // namespace gtquery

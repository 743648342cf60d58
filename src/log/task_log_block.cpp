#include "log/task_log_block.h"

#include "log/task_log.h"

namespace gtquery {

namespace {
// The calling thread's innermost open block: each thread opens and closes its own, so no lock. A
// plain pointer: a thread_local with a destructor would keep this library loaded past dlclose.
thread_local TaskLogBlock* tOpenBlock = nullptr;
}  // namespace

TaskLogBlock::TaskLogBlock(TKxWriteLog* log) : log_(log), outer_(tOpenBlock) { tOpenBlock = this; }

TaskLogBlock::~TaskLogBlock() {
    try {
        Close();
    } catch (...) {
    }
}

void TaskLogBlock::Close() {
    if (!open_) return;
    open_ = false;
    // Blocks close in the reverse order of their opening; a pause in between has put this one back.
    if (tOpenBlock == this) tOpenBlock = outer_;
    std::string lines;
    lines.swap(lines_);
    if (log_ && !lines.empty()) log_->WriteBlock(std::move(lines));
}

TaskLogBlock* TaskLogBlock::HoldingFor(const TKxWriteLog* log) {
    TaskLogBlock* block = tOpenBlock;
    return block && block->log_ == log ? block : nullptr;
}

TaskLogBlockPause::TaskLogBlockPause() : paused_(tOpenBlock) { tOpenBlock = nullptr; }

TaskLogBlockPause::~TaskLogBlockPause() { tOpenBlock = paused_; }

}  // namespace gtquery

#pragma once
// The host's output while the settings dialog draws on its terminal: what the task reports meanwhile
// is held and printed, in order, once the dialog has closed.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace gtquery::host {

class HeldLines {
public:
    explicit HeldLines(std::function<bool()> holding) : holding_(std::move(holding)) {}

    // Prints now (after whatever is still held), or holds the line while the dialog shows.
    void Print(std::function<void()> print) {
        std::lock_guard<std::mutex> g(lock_);
        if (holding_ && holding_()) {
            held_.push_back(std::move(print));
            return;
        }
        FlushLocked();
        print();
    }
    void Flush() {
        std::lock_guard<std::mutex> g(lock_);
        FlushLocked();
    }

private:
    void FlushLocked() {
        for (auto& p : held_) p();
        held_.clear();
    }

    std::function<bool()> holding_;
    std::mutex lock_;
    std::vector<std::function<void()>> held_;
};

}  // namespace gtquery::host

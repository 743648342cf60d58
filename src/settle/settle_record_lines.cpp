#include "settle/settle_record_lines.h"

namespace gtquery {

void SettleRecordLines::Add(size_t index, int level, std::string text) {
    if (index == head_) {
        log_.Write(level, text);
        return;
    }
    waiting_[index].lines.emplace_back(level, std::move(text));
}

void SettleRecordLines::Done(size_t index) {
    if (index != head_) {
        waiting_[index].done = true;
        return;
    }
    // The head is done: the records after it come out while they are done too, and the first one that
    // is not becomes the head with its lines so far.
    for (++head_;; ++head_) {
        auto it = waiting_.find(head_);
        if (it == waiting_.end()) return;
        Waiting next = std::move(it->second);
        waiting_.erase(it);
        for (const auto& [level, text] : next.lines) log_.Write(level, text);
        if (!next.done) return;
    }
}

void SettleRecordLines::Flush() {
    for (auto& [index, record] : waiting_)
        for (const auto& [level, text] : record.lines) log_.Write(level, text);
    waiting_.clear();
}

}  // namespace gtquery

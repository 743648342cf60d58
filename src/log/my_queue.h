#pragma once
// TMyQueue: first-in first-out queue guarded by its own lock, held only for the list operation.
// It owns what is waiting in it; whatever is still queued when it is freed is discarded.
#include <cstddef>
#include <deque>
#include <memory>

#include "common/thread_annotations.h"

namespace gtquery {

template <class T>
class TMyQueue {
public:
    void Push(std::unique_ptr<T> item) {
        MutexLock g(lock_);
        items_.push_back(std::move(item));
    }
    // The oldest element, or null when the queue is empty.
    std::unique_ptr<T> Pop() {
        MutexLock g(lock_);
        if (items_.empty()) return nullptr;
        std::unique_ptr<T> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    size_t Count() const {
        MutexLock g(lock_);
        return items_.size();
    }

private:
    mutable Mutex lock_;
    std::deque<std::unique_ptr<T>> items_ GUARDED_BY(lock_);
};

}  // namespace gtquery

#pragma once
// TMyQueue: first-in first-out queue guarded by its own lock, held only for the list operation.
// It owns what is waiting in it; whatever is still queued when it is freed is discarded.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace gtquery {

template <class T>
class TMyQueue {
public:
    void Push(std::unique_ptr<T> item) {
        std::lock_guard<std::mutex> g(lock_);
        items_.push_back(std::move(item));
    }
    // The oldest element, or null when the queue is empty.
    std::unique_ptr<T> Pop() {
        std::lock_guard<std::mutex> g(lock_);
        if (items_.empty()) return nullptr;
        std::unique_ptr<T> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> g(lock_);
        return items_.size();
    }

private:
    mutable std::mutex lock_;
    std::deque<std::unique_ptr<T>> items_;
};

}  // namespace gtquery

#pragma once
// Lock annotations for clang's -Wthread-safety (scripts/test --thread-safety builds with it): a field
// marked GUARDED_BY(m) may only be touched while m is held. Other compilers see nothing. libstdc++'s
// std::mutex carries no annotations, so the annotated code locks a Mutex through a MutexLock.
#include <mutex>

#if defined(__clang__)
#define GTQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GTQ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) GTQ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY GTQ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) GTQ_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) GTQ_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) GTQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) GTQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) GTQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) GTQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS GTQ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace gtquery {

// std::mutex as a capability the analysis knows. lock/unlock keep their names so that
// std::condition_variable_any can wait on it.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

// std::lock_guard for a Mutex.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

}  // namespace gtquery

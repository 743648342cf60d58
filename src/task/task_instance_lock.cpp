#include "task/task_instance_lock.h"

#include <memory>

#include "common/failure.h"
#include "common/thread_annotations.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/os/file_lock.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

// The library's lock: one per loaded library, like the task number it goes with.
struct HeldLock {
    Mutex guard;
    int32_t taskNo GUARDED_BY(guard) = 0;
    std::unique_ptr<os::FileLock> lock GUARDED_BY(guard);
};

HeldLock& Held() {
    static HeldLock held;
    return held;
}

}  // namespace

std::string TaskLockFile(int32_t taskNo) {
    return HostHomeFolder() + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim + "gtquery-" +
           std::to_string(taskNo) + ".lock";
}

void HoldTaskInstanceLock(int32_t taskNo) {
    HeldLock& held = Held();
    MutexLock g(held.guard);
    if (held.lock && held.taskNo == taskNo) return;
    const std::string task = "任务" + std::to_string(taskNo);
    // The log folder first; when it cannot hold the file (it is not a folder, not writable), the
    // home folder, where every instance of the same home looks next as well.
    std::string failures;
    for (const std::string& path :
         {TaskLockFile(taskNo), HostHomeFolder() + "gtquery-" + std::to_string(taskNo) + ".lock"}) {
        os::ForceDirectories(os::ExtractFilePath(path));
        uint32_t holder = 0;
        std::string error;
        auto lock = os::FileLock::TryAcquire(path, &holder, &error);
        if (lock) {
            held.lock = std::move(lock);
            held.taskNo = taskNo;
            return;
        }
        if (error == "held")
            throw Failure(task + "已有一个实例在运行：锁文件" + path + "由" +
                          (holder ? "进程" + std::to_string(holder) : std::string("另一进程")) + "持有");
        failures += (failures.empty() ? "" : "；") + path + "：" + error;
    }
    // No file can be locked: the task runs, and across instances only the lease keeps it to one.
    LogTask(0, "无法锁定" + task + "的锁文件（" + failures + "），本实例不受本机锁保护");
}

uint32_t PreviousTaskLockHolder(int32_t taskNo) {
    HeldLock& held = Held();
    MutexLock g(held.guard);
    return held.lock && held.taskNo == taskNo ? held.lock->PreviousHolder() : 0;
}

}  // namespace gtquery

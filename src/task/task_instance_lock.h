#pragma once
// One running instance per task number on one machine: an exclusive lock on the file
// Logs/GTQuery/gtquery-<N>.lock in the host's home, which the operating system releases with the
// process however it ends. The library keeps the lock until the process ends; a new initialisation
// with the same number in the same library keeps the lock it holds.
#include <cstdint>
#include <string>

namespace gtquery {

// The lock file of a task number in the host's home.
std::string TaskLockFile(int32_t taskNo);

// Takes the lock of `taskNo` (giving up one held for another number once the new one is held).
// Fails with a text naming the task number, the lock file and the process that holds it. When the
// log folder cannot hold the file, the home folder's gtquery-<N>.lock is used; when neither can be
// made the failure is logged at level 0 and the task goes on without the lock.
void HoldTaskInstanceLock(int32_t taskNo);

// The process that held the lock before this library took it (its id as written in the file), 0
// when none or no lock is held: that process has ended, since the system released its lock.
uint32_t PreviousTaskLockHolder(int32_t taskNo);

}  // namespace gtquery

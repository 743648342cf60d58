#pragma once
// The host contract of the task library: the record exchanged at initialisation, the notification
// block, the window messages in both directions and the two exports.
#include <cstddef>
#include <cstdint>

#include "gtquery/host_application.h"

#if defined(_WIN32)
#define GTQ_STDCALL __stdcall
#define GTQ_EXPORT __declspec(dllexport)
#else
#define GTQ_STDCALL
#define GTQ_EXPORT __attribute__((visibility("default")))
#endif

namespace gtquery {

class TGTQueryTask;

#if defined(_WIN32)
// A host of any framework passes its own application object: the library keeps the pointer and
// never reads through it. What the task needs of the host comes from the window system instead
// (platform/app/application.h).
using HostApplicationObject = void*;
#else
using HostApplicationObject = IHostApplication*;
#endif

// Owned by the host; must stay valid while the task exists (the task sends its address back with every
// notification). Every field is pointer-sized, so a 32-bit build has the offsets 0, 4, ... 24.
struct RTaskHostInfo {
    WindowHandle NotifyWindow;          // in: receives WM_TASK_NOTIFY
    uintptr_t Reserved1;                // not used by the task
    HostApplicationObject Application;  // in: the host's application object
    uintptr_t Reserved2;                // not used by the task
    TGTQueryTask* Task;                 // out: the task object
    WindowHandle TaskWindow;            // out: the task window
    intptr_t TaskNo;                    // in: task number (signed 32-bit), > 0
};

static_assert(offsetof(RTaskHostInfo, NotifyWindow) == 0 * sizeof(void*));
static_assert(offsetof(RTaskHostInfo, Reserved1) == 1 * sizeof(void*));
static_assert(offsetof(RTaskHostInfo, Application) == 2 * sizeof(void*));
static_assert(offsetof(RTaskHostInfo, Reserved2) == 3 * sizeof(void*));
static_assert(offsetof(RTaskHostInfo, Task) == 4 * sizeof(void*));
static_assert(offsetof(RTaskHostInfo, TaskWindow) == 5 * sizeof(void*));
static_assert(offsetof(RTaskHostInfo, TaskNo) == 6 * sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(RTaskHostInfo, TaskNo) == 24 && sizeof(RTaskHostInfo) == 28);
#endif

// The block whose address travels in WParam of WM_TASK_NOTIFY; valid only during the send.
struct RTaskNotify {
    RTaskHostInfo* HostInfo;
    intptr_t Code;       // kNotifyInfo or kNotifyError
    const char* Text;    // NUL-terminated, GBK
    char Reserved[512];  // not written
};

static_assert(offsetof(RTaskNotify, HostInfo) == 0 * sizeof(void*));
static_assert(offsetof(RTaskNotify, Code) == 1 * sizeof(void*));
static_assert(offsetof(RTaskNotify, Text) == 2 * sizeof(void*));
static_assert(offsetof(RTaskNotify, Reserved) == 3 * sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RTaskNotify) == 524);
#endif

// LParam of WM_HOST_CONNSTR: the host writes the NUL-terminated connection string into Buffer.
struct RConnStrBuffer {
    int32_t Reserved;  // 0
    int32_t Size;      // 256
    char* Buffer;
};

constexpr int32_t kNotifyInfo = 8;
constexpr int32_t kNotifyError = 6;

constexpr uint32_t WM_TASK_NOTIFY = 0x464;   // task -> host window: WParam = RTaskNotify*, LParam = 1
constexpr uint32_t WM_TASK_STOP = 0x465;     // host -> task window; answers 10
constexpr uint32_t WM_TASK_CONFIG = 0x4CF;   // host -> task window: WParam 8 = now, LParam = parent (<= 1: none)
constexpr uint32_t WM_HOST_SHAREID = 0x533;  // task -> host main window; answers the shared-memory number or 0
constexpr uint32_t WM_HOST_CONNSTR = 0x4CE;  // task -> host main window: LParam = RConnStrBuffer*

constexpr intptr_t kTaskStopAnswer = 10;
constexpr uintptr_t kConfigShowNow = 8;
constexpr int32_t kConnStrBufferSize = 256;
constexpr size_t kConnStrViewSize = 2049;  // view of the shared-memory block
constexpr const char* kConnStrShareMemName = "OraConnectionStringShareMem";

#if defined(_WIN32)
// A failure the task raises to a Windows host: a structured exception (RaiseException, not
// continuable) that every Win32 host can catch, whatever its compiler and run time. Two arguments:
// the address of the GBK, NUL-terminated message and its length in bytes. The text stays valid
// until the same thread calls an export of the library again.
constexpr uint32_t kTaskFailureException = 0xE0475451;  // 'GTQ'
constexpr uint32_t kTaskFailureArgText = 0;
constexpr uint32_t kTaskFailureArgLength = 1;
constexpr uint32_t kTaskFailureArgCount = 2;
#endif

}  // namespace gtquery

// The exports (the host resolves them by name).
extern "C" {
// Creates the task object (handed back in hostInfo->Task) and its window, on the calling thread, which
// must then handle that window's messages; takes the instance lock of the task number (a lock file
// under the host's home). Answers 1. A failure (null record, another instance holding the task number,
// ...) is raised to the host ("[errorCode=" + step + "]任务初始化失败：" + message): on Windows as the
// structured exception kTaskFailureException, elsewhere as a C++ exception (Failure). On Linux the task
// object is owned by the host's application object (a null one fails); on Windows by the library.
GTQ_EXPORT int32_t GTQ_STDCALL InitGTQueryTask(gtquery::RTaskHostInfo* hostInfo);
// Runs the scan loop on the calling thread until the task stops (WM_TASK_STOP, or a failure, which
// the host hears as a notification). Only a failure before the loop runs (wiring its collaborators,
// the first settings read) is raised to the caller, as InitGTQueryTask raises its own. A null task
// returns at once.
GTQ_EXPORT void GTQ_STDCALL RunGTQueryTask(gtquery::TGTQueryTask* task, int32_t unused);
}

using InitGTQueryTaskFn = int32_t(GTQ_STDCALL*)(gtquery::RTaskHostInfo*);
using RunGTQueryTaskFn = void(GTQ_STDCALL*)(gtquery::TGTQueryTask*, int32_t);

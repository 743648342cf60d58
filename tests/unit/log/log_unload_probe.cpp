// A library with the process-wide task log: the unload test loads it, lets its writer run and
// releases it while the writer still runs.
#include <string>

#include "log/task_log.h"

#ifdef _WIN32
#define GTQ_PROBE_EXPORT __declspec(dllexport)
#else
#define GTQ_PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" GTQ_PROBE_EXPORT void StartProbeLog(const char* folder, const char* text) {
    gtquery::CreateTaskLog("probe", folder, 1.0);
    gtquery::LogTask(0, text);
}

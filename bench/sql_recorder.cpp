// Preloaded into the host during the pass benchmark's recording run only: keeps the text of every
// ODBC statement (the settings reads, the system parameter, the one-value reads of the in-house
// library) in the file named by GTQ_BENCH_SQL_RECORD, each as its decimal length, a newline and the
// bytes, then hands the call to the driver manager's own SQLExecDirect.
// Never used in a timed run. The task's ODBC statements carry no secrets (passwords are read through
// the gateway, never sent in an ODBC statement).
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/os.h"

namespace {

using ExecDirectFn = int16_t (*)(void*, unsigned char*, int32_t);
constexpr int32_t kSqlNts = -3;

struct Recorder {
    std::mutex lock;
    std::unique_ptr<gtquery::os::DynamicLibrary> odbc;
    ExecDirectFn next = nullptr;
    gtquery::os::AppendFile file;
    bool ready = false;
};

Recorder& State() {
    static Recorder r;
    return r;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int16_t SQLExecDirect(void* statement, unsigned char* text,
                                                                        int32_t length) {
    Recorder& r = State();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.ready) {
            r.ready = true;
            r.odbc = gtquery::os::DynamicLibrary::Open("libodbc.so.2");
            if (r.odbc) r.next = reinterpret_cast<ExecDirectFn>(r.odbc->Symbol("SQLExecDirect"));
            if (auto path = gtquery::os::GetEnv("GTQ_BENCH_SQL_RECORD")) r.file.Open(*path, 0600);
        }
        if (r.file.IsOpen() && text) {
            const size_t n =
                length == kSqlNts ? std::strlen(reinterpret_cast<const char*>(text)) : static_cast<size_t>(length);
            r.file.Write(std::to_string(n) + "\n" + std::string(reinterpret_cast<const char*>(text), n));
        }
    }
    if (!r.next) return -1;  // SQL_ERROR: the driver manager could not be found
    return r.next(statement, text, length);
}

// A Win32 host's catch of the task's structured exception. GCC has no __try/__except: a vectored
// handler takes the exception first and jumps back to the call, where the thread's chain of
// exception frames is put back as the system's unwinding would leave it.
#include "platform/task_failure.h"

#include "gtquery/task_host.h"
#include "platform/os/win32/windows_api.h"

namespace gtquery::os {

namespace {

struct Catching {
    void* jump[5];
    std::string text;
};

thread_local Catching* tCatching = nullptr;

LONG CALLBACK CatchTaskFailure(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* r = pointers->ExceptionRecord;
    Catching* catching = tCatching;
    if (!catching || r->ExceptionCode != kTaskFailureException || r->NumberParameters < kTaskFailureArgCount)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[kTaskFailureArgText]);
    catching->text.assign(text ? text : "", text ? size_t(r->ExceptionInformation[kTaskFailureArgLength]) : 0);
    __builtin_longjmp(catching->jump, 1);
}

__attribute__((noinline)) bool Jumped(Catching& catching, const std::function<void()>& exportCall) {
    if (__builtin_setjmp(catching.jump)) return true;
    exportCall();
    return false;
}

}  // namespace

std::optional<std::string> CallTaskExport(const std::function<void()>& exportCall) {
    static PVOID const handler = ::AddVectoredExceptionHandler(1, CatchTaskFailure);
    (void)handler;
// GCC 12 takes mingw's NtCurrentTeb (a read of fs:0) for an access out of a zero-length array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    NT_TIB* tib = reinterpret_cast<NT_TIB*>(::NtCurrentTeb());
#pragma GCC diagnostic pop
    _EXCEPTION_REGISTRATION_RECORD* const frames = tib->ExceptionList;
    Catching catching;
    Catching* const outer = tCatching;
    tCatching = &catching;
    const bool failed = Jumped(catching, exportCall);
    tib->ExceptionList = frames;
    tCatching = outer;
    if (failed) return std::move(catching.text);
    return std::nullopt;
}

}  // namespace gtquery::os

#pragma once
// The middleware client (XATMI) bound by name at run time. The client library is named by env
// GTQUERY_ATMI_LIBRARY (default "libwsc.so", the workstation client's name on Unix). The C signatures
// and the TPINIT record are the X/Open XATMI standard's, declared here; no vendor header is used, so
// any conforming client library works.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/environment_variables.h"

namespace gtquery::atmi {

// The TPINIT record of the standard. Callers allocate kTpInitSize bytes for it with tpalloc("TPINIT").
struct TPINIT {
    char usrname[32];
    char cltname[32];
    char passwd[32];
    char grpname[32];
    long flags;
    long datalen;
    long data;
};
inline constexpr long kTpInitSize = 168;
static_assert(offsetof(TPINIT, flags) == 128);
static_assert(sizeof(TPINIT) <= static_cast<size_t>(kTpInitSize));

// tpinit flag: every thread has its own context.
inline constexpr long kTpMultiContexts = 0x20;

// Context handles of tpgetctxt/tpsetctxt (multiple-context clients): TPNULLCONTEXT is "no context".
using TPCONTEXT_T = long;
inline constexpr TPCONTEXT_T kTpNullContext = 0;

// Error numbers of the standard (gettperrno).
inline constexpr int kTpeAbort = 1;
inline constexpr int kTpeBadDesc = 2;
inline constexpr int kTpeBlock = 3;
inline constexpr int kTpeInval = 4;
inline constexpr int kTpeLimit = 5;
inline constexpr int kTpeNoEnt = 6;
inline constexpr int kTpeOs = 7;
inline constexpr int kTpePerm = 8;
inline constexpr int kTpeProto = 9;
inline constexpr int kTpeSvcErr = 10;
inline constexpr int kTpeSvcFail = 11;
inline constexpr int kTpeSystem = 12;
inline constexpr int kTpeTime = 13;

using TpInitFn = int (*)(TPINIT* tpinfo);
using TpTermFn = int (*)();
using TpAllocFn = char* (*)(char* type, char* subtype, long size);
using TpReallocFn = char* (*)(char* ptr, long size);
using TpFreeFn = void (*)(char* ptr);
using TpCallFn = int (*)(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);
using TpStrErrorFn = char* (*)(int err);
using GetTpErrnoFn = int (*)();
using TuxPutEnvFn = int (*)(char* text);
using TpChkAuthFn = int (*)();
using TpGetCtxtFn = int (*)(TPCONTEXT_T* context, long flags);
using TpSetCtxtFn = int (*)(TPCONTEXT_T context, long flags);
// FML field access; resolved so that callers can tell whether the client offers it.
using FmlFn = void (*)();

// The entry points of one client library. A name the library does not export leaves its entry empty.
struct AtmiClient {
    std::string libraryName;
    TpInitFn tpinit = nullptr;
    TpTermFn tpterm = nullptr;
    TpAllocFn tpalloc = nullptr;
    TpReallocFn tprealloc = nullptr;
    TpFreeFn tpfree = nullptr;
    TpCallFn tpcall = nullptr;
    TpStrErrorFn tpstrerror = nullptr;
    GetTpErrnoFn gettperrno = nullptr;
    TuxPutEnvFn tuxputenv = nullptr;
    TpChkAuthFn tpchkauth = nullptr;
    TpGetCtxtFn tpgetctxt = nullptr;  // context switching, when the client offers it
    TpSetCtxtFn tpsetctxt = nullptr;
    FmlFn Fget = nullptr, Fchg = nullptr, Fadd = nullptr;

    // tpinit, tpterm, tpalloc, tpfree, tpcall, tpstrerror and gettperrno are all there.
    bool HasCallFunctions() const;
    // tpgetctxt and tpsetctxt are both there.
    bool HasContextFunctions() const { return tpgetctxt && tpsetctxt; }
    // "tpstrerror(err)" text, or "TPERROR " + number when the library has no tpstrerror.
    std::string ErrorText(int err) const;
};

// The client library's name: GTQUERY_ATMI_LIBRARY of `variables` when set and not empty, else
// "libwsc.so".
std::string AtmiLibraryName(const os::EnvironmentVariables& variables);
// The workstation client's second library, taken beside it when the host's folder has no client of
// its own: "libwsc.dll" on Windows; none ("") on Unix, where the client is one library.
std::string AtmiCompanionLibraryName();

// The entry points of the library currently named by AtmiLibraryName(variables). Each library is loaded once
// and stays loaded for the life of the process (its buffers and contexts must outlive every caller),
// so the pointer stays valid. nullptr with `error` set when the library cannot be loaded.
const AtmiClient* BindAtmiClient(const os::EnvironmentVariables& variables, std::string* error = nullptr);

}  // namespace gtquery::atmi

/*
 * Replaces the XATMI client library with functions that log each call and answer from a script.
 * Tests queue replies, probe results and failures in one shared State; tpinit, tpalloc and tpcall
 * then use them up in order. What the caller passed, such as the request text and the login
 * record, is kept for the tests to read back. Buffers are really allocated and tracked, which lets
 * a test count those not yet freed.
 */
#include "fake_atmi.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "platform/bindings/library_call.h"

namespace {

// A result of -1 makes tpcall fail, and then the data is not delivered.
struct Reply {
    int result;
    std::string data;
};

struct State {
    std::mutex mutex;
    std::string log;
    std::deque<Reply> replies;
    std::deque<int> probes;
    // Answers probes once the queue is empty, so one queued -1 keeps failing until another result
    // is pushed or the fake is reset.
    int lastProbe = 0;
    int tpinitFailures = 0;
    // Compared with stringAllocs after that has been incremented, so 0 never matches.
    int failStringAlloc = 0;
    int stringAllocs = 0;
    bool failTpinitAlloc = false;
    std::string lastRequest, lastService, user, client, password, putenvText;
    long flags = 0;
    std::set<char*> live;
    int tperrno = 0;
};

// Built on first use, so it exists whichever exported function is called first.
State& S() {
    static State s;
    return s;
}

// Laid over the caller's raw login record, so field order and sizes must match what the caller
// fills in; otherwise the texts are read from wrong offsets.
struct TpInit {
    char usrname[32];
    char cltname[32];
    char passwd[32];
    char grpname[32];
    long flags;
    long datalen;
    long data;
};

}  // namespace

extern "C" {

// The last login values, the putenv text, the error number and the live buffers survive a reset,
// so the buffer count spans resets.
__attribute__((visibility("default"))) void fake_atmi_reset(void) {
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    s.log.clear();
    s.replies.clear();
    s.probes.clear();
    s.lastProbe = 0;
    s.tpinitFailures = 0;
    s.failStringAlloc = 0;
    s.stringAllocs = 0;
    s.failTpinitAlloc = false;
    s.lastRequest.clear();
    s.lastService.clear();
}

// The explicit length lets a reply contain zero bytes.
__attribute__((visibility("default"))) void fake_atmi_push_reply(int result, const char* data, long length) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().replies.push_back({result, std::string(data, static_cast<size_t>(length))});
}

__attribute__((visibility("default"))) void fake_atmi_push_probe_result(int result) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().probes.push_back(result);
}

__attribute__((visibility("default"))) void fake_atmi_fail_tpinit(int count) { S().tpinitFailures = count; }
__attribute__((visibility("default"))) void fake_atmi_fail_string_alloc(int nth) { S().failStringAlloc = nth; }
__attribute__((visibility("default"))) void fake_atmi_fail_tpinit_alloc(int fail) { S().failTpinitAlloc = fail != 0; }
// This and the other text getters return a pointer into the shared string, valid until that string
// next changes.
__attribute__((visibility("default"))) const char* fake_atmi_log(void) { return S().log.c_str(); }
__attribute__((visibility("default"))) const char* fake_atmi_last_request(void) { return S().lastRequest.c_str(); }
__attribute__((visibility("default"))) const char* fake_atmi_last_service(void) { return S().lastService.c_str(); }
__attribute__((visibility("default"))) const char* fake_atmi_last_user(void) { return S().user.c_str(); }
__attribute__((visibility("default"))) const char* fake_atmi_last_client(void) { return S().client.c_str(); }
__attribute__((visibility("default"))) const char* fake_atmi_last_password(void) { return S().password.c_str(); }
__attribute__((visibility("default"))) long fake_atmi_last_flags(void) { return S().flags; }
__attribute__((visibility("default"))) int fake_atmi_live_buffers(void) { return static_cast<int>(S().live.size()); }
__attribute__((visibility("default"))) const char* fake_atmi_last_putenv(void) { return S().putenvText.c_str(); }

// ---- the XATMI functions

__attribute__((visibility("default"))) int tpinit(void* info) {
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    auto* t = static_cast<TpInit*>(info);
    // Recorded before the scripted failure, so a refused login can be inspected too.
    s.user = t->usrname;
    s.client = t->cltname;
    s.password = t->passwd;
    s.flags = t->flags;
    // With a count of 2, two calls fail and the third succeeds.
    if (s.tpinitFailures > 0) {
        --s.tpinitFailures;
        s.log += "tpinit:fail;";
        s.tperrno = 12;
        return -1;
    }
    s.log += "tpinit;";
    return 0;
}

__attribute__((visibility("default"))) int tpterm(void) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().log += "tpterm;";
    return 0;
}

__attribute__((visibility("default"))) char* tpalloc(char* type, char*, long size) {
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    std::string t = type ? type : "";
    if (t == "TPINIT" && s.failTpinitAlloc) {
        s.log += "tpalloc:TPINIT:null;";
        return nullptr;
    }
    if (t == "STRING") {
        // Failed attempts count as well: with nth = 2 the second allocation returns null and the
        // third works again.
        ++s.stringAllocs;
        if (s.stringAllocs == s.failStringAlloc) {
            s.log += "tpalloc:STRING:null;";
            return nullptr;
        }
    }
    s.log += "tpalloc:" + t + ":" + std::to_string(size) + ";";
    // Zero-filled and at least one byte long, while the log keeps the size that was asked for.
    char* p = static_cast<char*>(std::calloc(1, static_cast<size_t>(size > 0 ? size : 1)));
    s.live.insert(p);
    return p;
}

__attribute__((visibility("default"))) void tpfree(char* p) {
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    s.log += "tpfree;";
    // A null pointer is logged like any other; both the erase and the free accept it.
    s.live.erase(p);
    std::free(p);
}

__attribute__((visibility("default"))) int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long) {
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    std::string service = svc;
    s.log += "tpcall:" + service + ";";
    // Probes appear in the log but return before the request is stored, so the last request stays
    // that of the real call.
    if (service == "svc_testnetwork") {
        if (!s.probes.empty()) {
            s.lastProbe = s.probes.front();
            s.probes.pop_front();
        }
        if (s.lastProbe == -1) s.tperrno = 6;
        return s.lastProbe;
    }
    s.lastService = service;
    s.lastRequest.assign(idata, static_cast<size_t>(ilen));
    Reply r{0, ""};
    if (!s.replies.empty()) {
        r = s.replies.front();
        s.replies.pop_front();
    }
    // Returns before touching the receive buffer, which therefore stays allocated and still
    // belongs to the caller.
    if (r.result == -1) {
        s.tperrno = 13;
        return -1;
    }
    // The middleware grows the receive buffer as needed.
    s.live.erase(*odata);
    // Growing may move the block, so the old pointer leaves the live set first and the new one is
    // entered afterwards; the count stays the same. The extra byte holds the terminator.
    char* grown = static_cast<char*>(std::realloc(*odata, r.data.size() + 1));
    std::memcpy(grown, r.data.data(), r.data.size());
    grown[r.data.size()] = '\0';
    s.live.insert(grown);
    *odata = grown;
    *olen = static_cast<long>(r.data.size());
    return r.result;
}

__attribute__((visibility("default"))) int gettperrno(void) { return S().tperrno; }

__attribute__((visibility("default"))) char* tpstrerror(int err) {
    // Static, so the returned pointer outlives the call; the next call overwrites the text.
    static std::string text;
    text = "TPERR" + std::to_string(err);
    return text.data();
}

__attribute__((visibility("default"))) int tuxputenv(char* text) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().putenvText = text;
    S().log += "tuxputenv;";
    return 0;
}

}  // extern "C"

namespace {
// Kept outside State, so fake_atmi_reset leaves both values alone.
int g_connectNo = 0;
std::string g_lookupArgs;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void fake_atmi_set_connect_no(int result) { g_connectNo = result; }
__attribute__((visibility("default"))) const char* fake_atmi_lookup_args(void) { return g_lookupArgs.c_str(); }
__attribute__((visibility("default"))) int32_t GTQ_LIBCALL GetConnectNoFromMem(int32_t begin, int32_t end, const char* name) {
    // A null name is recorded as "(none)": 1, 5 and null give "1,5,(none)".
    g_lookupArgs = std::to_string(begin) + "," + std::to_string(end) + "," + (name ? name : "(none)");
    return g_connectNo;
}
}  // extern "C"

// Half of the public function library's identity entries: the timeout report finds
// _kxGetComputerInfo here but neither _kxGetDate nor _kxGetTime.
extern "C" {
__attribute__((visibility("default"))) void _kxGetComputerInfo(void*) {}
}  // extern "C"

// A small XATMI client for the unit tests of _CallServiceE. Services:
//   "echo"      replies "echo:" + request
//   "big"       replies 5000 'x' bytes (the receive buffer must grow)
//   "svc_fail"  the service fails (TPESVCFAIL) with reply "ORA-00054: resource busy"
//   "missing"   no such service (TPENOENT)
// tpinit fails with TPEPERM while the password is "refuse". Every buffer is counted.
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Header {
    long size;
    char type[16];
};

thread_local int t_errno = 0;
thread_local bool t_joined = false;
int g_live = 0;   // only touched by the test thread
int g_inits = 0;
std::string g_lastUser, g_lastClient, g_lastPassword, g_lastEnv;
long g_lastFlags = 0;

Header* HeaderOf(char* p) { return reinterpret_cast<Header*>(p) - 1; }

int Fail(int err) {
    t_errno = err;
    return -1;
}

struct TpInit {
    char usrname[32], cltname[32], passwd[32], grpname[32];
    long flags, datalen, data;
};

char* Reply(char** odata, long* olen, const std::string& text);

}  // namespace

extern "C" {

char* tpalloc(char* type, char*, long size) {
    if (!type) return nullptr;
    if (size < 512) size = 512;
    auto* h = static_cast<Header*>(std::calloc(1, sizeof(Header) + size_t(size)));
    h->size = size;
    std::strncpy(h->type, type, sizeof h->type - 1);
    ++g_live;
    return reinterpret_cast<char*>(h + 1);
}

char* tprealloc(char* p, long size) {
    auto* h = static_cast<Header*>(std::realloc(HeaderOf(p), sizeof(Header) + size_t(size)));
    h->size = size;
    return reinterpret_cast<char*>(h + 1);
}

void tpfree(char* p) {
    if (!p) return;
    --g_live;
    std::free(HeaderOf(p));
}

int tpinit(void* info) {
    if (t_joined) return 0;
    auto* r = static_cast<TpInit*>(info);
    g_lastUser = r ? r->usrname : "";
    g_lastClient = r ? r->cltname : "";
    g_lastPassword = r ? r->passwd : "";
    g_lastFlags = r ? r->flags : 0;
    if (g_lastPassword == "refuse") return Fail(8);
    ++g_inits;
    t_joined = true;
    return 0;
}

int tpterm(void) {
    t_joined = false;
    return 0;
}

int tpcall(char* svc, char* idata, long, char** odata, long* olen, long) {
    if (!t_joined) return Fail(9);
    std::string s = svc;
    if (s == "echo") return Reply(odata, olen, std::string("echo:") + idata) ? 0 : Fail(4);
    if (s == "big") return Reply(odata, olen, std::string(5000, 'x')) ? 0 : Fail(4);
    if (s == "svc_fail") {
        Reply(odata, olen, "ORA-00054: resource busy");
        return Fail(11);
    }
    return Fail(6);
}

int gettperrno(void) { return t_errno; }

char* tpstrerror(int err) {
    static std::string text;
    text = err == 6 ? "TPENOENT - no entry found" : err == 8 ? "TPEPERM - permission denied" : "TPERROR";
    return text.data();
}

int tuxputenv(char* s) {
    g_lastEnv = s;
    return 0;
}

// Inspection for the tests.
int fake_atmi_live_buffers() { return g_live; }
int fake_atmi_inits() { return g_inits; }
const char* fake_atmi_last(const char* what) {
    std::string w = what;
    if (w == "user") return g_lastUser.c_str();
    if (w == "client") return g_lastClient.c_str();
    if (w == "password") return g_lastPassword.c_str();
    if (w == "env") return g_lastEnv.c_str();
    return "";
}
long fake_atmi_last_flags() { return g_lastFlags; }

}  // extern "C"

namespace {

char* Reply(char** odata, long* olen, const std::string& text) {
    long need = long(text.size() + 1);
    if (HeaderOf(*odata)->size < need) *odata = tprealloc(*odata, need);
    std::memcpy(*odata, text.c_str(), text.size() + 1);
    *olen = need;
    return *odata;
}

}  // namespace

#pragma once
// A middleware client for the world's tests: one context per thread, joined with the world's
// application password.
#include <cstring>
#include <string>

#include "atmi/atmi.h"
#include "fixtures/world_fixture.h"

namespace gtquery::testing {

struct CallResult {
    int rc = 0;
    int err = 0;
    std::string reply;
};

inline int Join(const std::string& password, long flags = TPMULTICONTEXTS) {
    TPINIT* init = reinterpret_cast<TPINIT*>(tpalloc(const_cast<char*>("TPINIT"), nullptr, 168));
    if (!init) return -1;
    std::strncpy(init->usrname, "tester", sizeof init->usrname - 1);
    std::strncpy(init->cltname, "127.0.0.1", sizeof init->cltname - 1);
    std::strncpy(init->passwd, password.c_str(), sizeof init->passwd - 1);
    init->flags = flags;
    int rc = tpinit(init);
    tpfree(reinterpret_cast<char*>(init));
    return rc;
}

// tpcall with STRING buffers; the reply is the receive buffer up to its terminator.
inline CallResult Call(const std::string& service, const std::string& request) {
    CallResult r;
    char* send = tpalloc(const_cast<char*>("STRING"), nullptr, long(request.size() + 1));
    char* recv = tpalloc(const_cast<char*>("STRING"), nullptr, 8192);
    std::memcpy(send, request.c_str(), request.size() + 1);
    long len = 0;
    r.rc = tpcall(const_cast<char*>(service.c_str()), send, 0, &recv, &len, 0);
    r.err = r.rc < 0 ? gettperrno() : 0;
    if (r.rc == 0 || r.err == TPESVCFAIL) r.reply.assign(recv, len > 0 ? size_t(len - 1) : 0);
    tpfree(send);
    tpfree(recv);
    return r;
}

// A world whose server runs, with this process pointed at it and this thread joined.
class JoinedWorld {
public:
    explicit JoinedWorld(std::vector<std::string> initArgs = {}) : world(std::move(initArgs)) {
        world.ApplyEnvironment();
        tpterm();
        if (Join(world.AppPassword()) != 0) throw std::runtime_error("tpinit failed: " + std::to_string(gettperrno()));
    }
    ~JoinedWorld() { tpterm(); }
    WorldFixture world;
};

}  // namespace gtquery::testing

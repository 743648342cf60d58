// The middleware client library against a running world: joining, calls, and its error paths.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixtures/wait.h"
#include "platform/tcp.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

class AtmiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new WorldFixture(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        if (!world_->ServerRunning()) world_->StartServer();
        world_->ApplyEnvironment();
        world_->SetFault("SlowServices", "");
        tpterm();
    }
    void TearDown() override { tpterm(); }
    static WorldFixture* world_;
};
WorldFixture* AtmiTest::world_ = nullptr;

TEST_F(AtmiTest, JoinsWithTheApplicationPasswordOnly) {
    EXPECT_EQ(Join("wrong"), -1);
    EXPECT_EQ(gettperrno(), TPEPERM);
    EXPECT_EQ(Join(world_->AppPassword()), 0);
    auto r = Call("svc_testnetwork", "x");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "<ErrCode>0</ErrCode>");
}

TEST_F(AtmiTest, ImplicitJoinWithoutPasswordIsRefused) {
    // tpcall before tpinit joins with no identity, which this world does not accept.
    auto r = Call("svc_testnetwork", "x");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPEPERM);
}

TEST_F(AtmiTest, AddressComesFromTuxputenv) {
    os::SetEnv("WSNADDR", "");
    EXPECT_EQ(Join(world_->AppPassword()), -1);
    EXPECT_EQ(gettperrno(), TPESYSTEM);
    std::string assignment = "WSNADDR=" + world_->WsnAddr();
    ASSERT_EQ(tuxputenv(assignment.data()), 0);
    EXPECT_EQ(Join(world_->AppPassword()), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(AtmiTest, UnknownServiceAndServiceFailure) {
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    auto r = Call("no_such_service", "x");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPENOENT);
    // A service failure: -1, TPESVCFAIL and the service's own text in the receive buffer.
    r = Call("svc_SettleMgt", "<l_serial_no>abc</l_serial_no>");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESVCFAIL);
    EXPECT_NE(r.reply.find("ORA-01722"), std::string::npos) << r.reply;
    // The context survives both.
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(AtmiTest, ArgumentErrors) {
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    char foreign[16] = "not a buffer";
    char* recv = tpalloc(const_cast<char*>("STRING"), nullptr, 16);
    long len = 0;
    EXPECT_EQ(tpcall(const_cast<char*>("svc_testnetwork"), foreign, 0, &recv, &len, 0), -1);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    EXPECT_EQ(tpcall(nullptr, nullptr, 0, &recv, &len, 0), -1);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    EXPECT_EQ(tpalloc(const_cast<char*>("FML32"), nullptr, 16), nullptr);
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_EQ(Fget(nullptr, 1, 0, nullptr, nullptr), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);
    EXPECT_EQ(tpchkauth(), -1);
    EXPECT_STREQ(tpstrerror(TPENOENT), "TPENOENT - no entry found");
    std::strcpy(recv, "kept");
    recv = tprealloc(recv, 100000);
    ASSERT_NE(recv, nullptr);
    EXPECT_STREQ(recv, "kept");
    EXPECT_EQ(tprealloc(foreign, 10), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    EXPECT_STREQ(tpstrerror(999), "unknown error");
    tpfree(recv);
}

TEST_F(AtmiTest, ServerDown) {
    world_->StopServer();
    std::string addr = "WSNADDR=//127.0.0.1:1";
    tuxputenv(addr.data());
    EXPECT_EQ(Join(world_->AppPassword()), -1);
    EXPECT_EQ(gettperrno(), TPESYSTEM);
}

TEST_F(AtmiTest, ServerKilledMidCall) {
    world_->SetFault("SlowServices", "svc_testnetwork:20000");
    auto slowed = [] {
        std::string log = world_->ServerLog();
        size_t n = 0;
        for (size_t p = log.find("slowing svc_testnetwork"); p != std::string::npos;
             p = log.find("slowing svc_testnetwork", p + 1))
            ++n;
        return n;
    };
    size_t before = slowed();
    CallResult r;
    std::thread caller([&] {
        if (Join(world_->AppPassword()) == 0) r = Call("svc_testnetwork", "");
        tpterm();
    });
    // Kill the server once it holds the call.
    WaitUntil([&] { return slowed() != before; }, std::chrono::seconds(10));
    EXPECT_GT(slowed(), before) << "the call never reached the server";
    world_->KillServer();
    caller.join();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESYSTEM);
    // After a restart the next call joins again on its own (the lost context is gone).
    world_->SetFault("SlowServices", "");
    world_->StartServer();
    world_->ApplyEnvironment();
    EXPECT_EQ(Join(world_->AppPassword()), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(AtmiTest, ServerStoppedAndRestartedOnTheSameAddress) {
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    ASSERT_EQ(Call("svc_testnetwork", "").rc, 0);
    std::string addr = world_->WsnAddr();
    EXPECT_EQ(world_->StopServer(), 0);  // a clean stop on SIGTERM
    auto r = Call("svc_testnetwork", "");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESYSTEM);
    world_->StartServer();
    EXPECT_EQ(world_->WsnAddr(), addr);
    // As the gateway does after a failed call: end the context, join again, call again.
    tpterm();
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(AtmiTest, ServerDropsClientsThatBreakTheProtocolAndServesTheOthers) {
    std::string addr = world_->WsnAddr();
    uint16_t port = uint16_t(std::stoi(addr.substr(addr.rfind(':') + 1)));
    auto expectDropped = [&](const std::string& bytes) {
        auto c = os::TcpConnection::Connect("127.0.0.1", port, 5000);
        ASSERT_TRUE(c);
        ASSERT_EQ(c->SendAll(bytes.data(), bytes.size()), os::TcpConnection::Status::Ok);
        char b;
        EXPECT_EQ(c->RecvExact(&b, 1, 10000), os::TcpConnection::Status::Closed);
    };
    expectDropped(std::string(16, 'x'));                                       // no frame magic
    expectDropped(std::string("KXW1\0\0\0\x01\0\0\0\0\x7f\xff\xff\xff", 16));  // a 2 GiB frame
    expectDropped(std::string("KXW1\0\0\0\x02\0\0\0\0\0\0\0\0", 16));          // a call before init
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(AtmiTest, EachThreadHasItsOwnContext) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0}, refused{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Odd threads never join: their calls must not ride on another thread's context.
            if (i % 2 == 0 && Join(world_->AppPassword()) != 0) return;
            for (int k = 0; k < 20; ++k) {
                auto r = Call("svc_testnetwork", std::to_string(k));
                if (r.rc == 0)
                    ++ok;
                else if (r.err == TPEPERM)
                    ++refused;
            }
            tpterm();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 80);
    EXPECT_EQ(refused.load(), 80);
}

size_t Joins(const WorldFixture& world, const std::string& user) {
    const std::string log = world.ServerLog(), what = "tpinit user '" + user + "'";
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
}

TEST_F(AtmiTest, EveryJoinWithTheMultipleContextsFlagIsANewAssociationUpToALimit) {
    const size_t before = Joins(*world_, "tester");
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    TPCONTEXT_T first = TPNULLCONTEXT, second = TPNULLCONTEXT;
    ASSERT_EQ(tpgetctxt(&first, 0), 0);
    ASSERT_EQ(Join(world_->AppPassword()), 0);  // no tpterm in between
    ASSERT_EQ(tpgetctxt(&second, 0), 0);
    EXPECT_NE(first, TPNULLCONTEXT);
    EXPECT_NE(second, first);
    EXPECT_EQ(Joins(*world_, "tester"), before + 2);
    // Without the flag a joined thread keeps its context.
    ASSERT_EQ(Join(world_->AppPassword(), 0), 0);
    EXPECT_EQ(Joins(*world_, "tester"), before + 2);
    // Both associations are open and usable, one at a time per thread.
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
    ASSERT_EQ(tpsetctxt(first, 0), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
    ASSERT_EQ(tpsetctxt(TPNULLCONTEXT, 0), 0);
    TPCONTEXT_T none = first;
    ASSERT_EQ(tpgetctxt(&none, 0), 0);
    EXPECT_EQ(none, TPNULLCONTEXT);

    // They pile up to the client's limit; past it tpinit fails with TPELIMIT.
    std::vector<TPCONTEXT_T> opened{first, second};
    int err = 0;
    for (int i = 0; i < 200; ++i) {
        if (Join(world_->AppPassword()) != 0) {
            err = gettperrno();
            break;
        }
        TPCONTEXT_T c = TPNULLCONTEXT;
        tpgetctxt(&c, 0);
        opened.push_back(c);
    }
    EXPECT_EQ(err, TPELIMIT);
    EXPECT_LT(opened.size(), 200u);
    for (TPCONTEXT_T c : opened) {
        ASSERT_EQ(tpsetctxt(c, 0), 0);
        tpterm();
    }
    EXPECT_EQ(tpsetctxt(first, 0), -1);  // ended
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_EQ(Join(world_->AppPassword()), 0);
}

TEST_F(AtmiTest, RepliesOfAnySizeArriveWholeInOneReusedReceiveBuffer) {
    // The settlement's refusal of a bad serial number quotes it, so the request sets the reply's size.
    // One receive buffer serves every call: it grows for a large reply and reports each reply's own
    // length afterwards, smaller ones included.
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    char* recv = tpalloc(const_cast<char*>("STRING"), nullptr, 64);
    ASSERT_NE(recv, nullptr);
    for (size_t size : {size_t(1), size_t(8000), size_t(3 << 20), size_t(10), size_t(70000), size_t(0)}) {
        const std::string serial(size, '7');
        const std::string request = "<l_serial_no>x" + serial + "</l_serial_no>";
        const std::string expected = "ORA-01722: invalid number (l_serial_no=x" + serial + ")";
        char* send = tpalloc(const_cast<char*>("STRING"), nullptr, long(request.size() + 1));
        std::memcpy(send, request.c_str(), request.size() + 1);
        long len = -1;
        EXPECT_EQ(tpcall(const_cast<char*>("svc_SettleMgt"), send, 0, &recv, &len, 0), -1) << size;
        EXPECT_EQ(gettperrno(), TPESVCFAIL) << size;
        ASSERT_EQ(len, long(expected.size() + 1)) << size;
        EXPECT_EQ(std::string(recv, size_t(len - 1)), expected) << size;
        EXPECT_EQ(recv[len - 1], '\0') << size;
        tpfree(send);
        // A successful call after it: its short reply, its own length.
        send = tpalloc(const_cast<char*>("STRING"), nullptr, 8);
        ASSERT_EQ(tpcall(const_cast<char*>("svc_testnetwork"), send, 0, &recv, &len, 0), 0) << size;
        EXPECT_EQ(std::string(recv, size_t(len - 1)), "<ErrCode>0</ErrCode>") << size;
        tpfree(send);
    }
    // An error the middleware reports (no such service) leaves the buffer as it was, and the context
    // serves the next call.
    std::strcpy(recv, "kept");
    char* send = tpalloc(const_cast<char*>("STRING"), nullptr, 8);
    long len = 0;
    EXPECT_EQ(tpcall(const_cast<char*>("no_such_service"), send, 0, &recv, &len, 0), -1);
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_STREQ(recv, "kept");
    EXPECT_EQ(tpcall(const_cast<char*>("svc_testnetwork"), send, 0, &recv, &len, 0), 0);
    tpfree(send);
    tpfree(recv);
}

TEST_F(AtmiTest, AContextIsCurrentOnOneThreadAtATime) {
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    TPCONTEXT_T mine = TPNULLCONTEXT;
    ASSERT_EQ(tpgetctxt(&mine, 0), 0);
    int rc = 0, err = 0;
    std::thread([&] {
        rc = tpsetctxt(mine, 0);
        err = gettperrno();
    }).join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, TPEPROTO);
}

}  // namespace
}  // namespace gtquery::testing

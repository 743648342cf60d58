// The middleware server holds against clients that never authenticate, stall, stay idle or claim
// huge frames: it drops them and keeps serving the others.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/slow_clients.h"
#include "platform/tcp.h"
#include "fixtures/wait.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The highest byte goes first: 300 is written as 00 00 01 2c.
void PutU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

// A header is 16 bytes: the four-letter mark, then kind, a zero and the payload length. The length
// is whatever the caller passes, which lets tests claim bytes they never send.
std::string Header(uint32_t kind, uint32_t length) {
    std::string h = "KXW1";
    PutU32(h, kind);
    PutU32(h, 0);
    PutU32(h, length);
    return h;
}

// Each of the four fields is preceded by its own length, the empty last one included. An 8-byte
// password gives a payload of 4 * 4 + 3 + 9 + 8 = 36 bytes.
std::string InitFrame(const std::string& password) {
    std::string payload;
    for (const std::string& field : {std::string("raw"), std::string("127.0.0.1"), password, std::string()}) {
        PutU32(payload, uint32_t(field.size()));
        payload += field;
    }
    return Header(1, uint32_t(payload.size())) + payload;
}

// Peak resident memory of a process in KiB (VmHWM), -1 when unknown.
long PeakKiB(int pid) {
    // VmHWM is a high-water mark that does not fall when memory is freed, so a reading taken
    // afterwards still shows a short-lived large buffer. stol skips the blanks after the label and
    // stops at the unit.
    auto text = os::ReadFile("/proc/" + std::to_string(pid) + "/status");
    if (!text) return -1;
    size_t at = text->find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(text->substr(at + 6));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives each test its own server with an idle limit of one second, so that drops happen quickly.
// Tests reach it through the client library or through raw connections that can send broken
// frames.
class ServerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<WorldFixture>(std::vector<std::string>{}, false);
        world_->SetWorldSetting("Server", "IdleTimeoutSeconds", "1");
        // The server starts after the idle limit has been written, so it runs with that limit from
        // the beginning.
        world_->StartServer();
        world_->ApplyEnvironment();
        const std::string& addr = world_->WsnAddr();
        port_ = uint16_t(std::stoi(addr.substr(addr.rfind(':') + 1)));
        tpterm();
    }
    // The thread's context is ended while the world still exists; world_ is destroyed later, with
    // the fixture.
    void TearDown() override { tpterm(); }
    std::unique_ptr<os::TcpConnection> Raw() { return os::TcpConnection::Connect("127.0.0.1", port_, 5000); }
    // Waits until the server log holds `n` lines with `what`.
    bool LogReaches(const std::string& what, size_t n) {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Count(world_->ServerLog(), what) < n) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<WorldFixture> world_;
    uint16_t port_ = 0;
};

TEST_F(ServerLimits, ClientsThatNeverJoinDoNotKeepOthersOut) {
    std::vector<std::unique_ptr<os::TcpConnection>> idle;
    for (int i = 0; i < 128; ++i) {
        idle.push_back(Raw());
        ASSERT_TRUE(idle.back());
    }
    auto deadline = Clock::now() + std::chrono::seconds(60);
    // The silent connections stay open in `idle` on this side, so room for the real client has to
    // come from the server. Early refusals are allowed, and the join is retried until the
    // deadline.
    while (Join(world_->AppPassword()) != 0) {
        ASSERT_LT(Clock::now(), deadline) << "128 silent connections keep a real client out";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(ServerLimits, AnIdleClientIsDroppedAndJoinsAgain) {
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    ASSERT_EQ(Call("svc_testnetwork", "").rc, 0);
    // Waiting for the log line, not for a fixed time, makes sure the drop has happened before the
    // next call.
    ASSERT_TRUE(LogReaches("dropped: idle", 1));
    // The client learns of the drop only through this call, which fails as a system error; the
    // same thread can then join again without calling tpterm first.
    auto r = Call("svc_testnetwork", "");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESYSTEM);
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(ServerLimits, AFrameSentAByteNowAndThenIsDroppedBeforeItEnds) {
    // Every byte comes well within the one-second limit of a read; the whole frame would take a minute.
    std::string call = Header(2, 200) + std::string(200, 'x');
    struct Case {
        const char* what;
        std::string joinFirst;  // sent whole before the slow frame
        std::string slow;
        const char* logged;
    } cases[] = {
        {"init frame", "", Header(1, 200) + std::string(200, 'x'), nullptr},
        {"call frame", InitFrame(world_->AppPassword()), call, "dropped: idle or stalled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = Count(world_->ServerLog(), "dropped: ");
        testing::SlowClients slow(port_, c.joinFirst, c.slow, 1, std::chrono::milliseconds(300));
        ASSERT_EQ(slow.Connected(), 1u);
        ASSERT_TRUE(testing::WaitUntil([&] { return slow.Done(); }, std::chrono::seconds(120)));
        EXPECT_EQ(slow.ClosedEarly(), 1u) << "the server read the whole slow frame";
        EXPECT_EQ(slow.Finished(), 0u);
        if (c.logged) {
            EXPECT_TRUE(LogReaches("dropped: ", before + 1));
        }
    }
    // The server serves a client as before.
    ASSERT_EQ(Join(world_->AppPassword()), 0);
    EXPECT_EQ(Call("svc_testnetwork", "").rc, 0);
}

TEST_F(ServerLimits, AnInitFrameMustBeSmall) {
    auto c = Raw();
    ASSERT_TRUE(c);
    std::string claim = Header(1, 64u << 20);  // an init frame of 64 MiB, of which nothing follows
    ASSERT_EQ(c->SendAll(claim.data(), claim.size()), os::TcpConnection::Status::Ok);
    char b;
    EXPECT_EQ(c->RecvExact(&b, 1, 5000), os::TcpConnection::Status::Closed);
}

TEST_F(ServerLimits, FramesClaimingMuchCostNothingUntilTheyArrive) {
    const long before = PeakKiB(world_->ServerPid());
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<os::TcpConnection>> clients;
    for (int i = 0; i < 16; ++i) {
        auto c = Raw();
        ASSERT_TRUE(c);
        std::string init = InitFrame(world_->AppPassword());
        ASSERT_EQ(c->SendAll(init.data(), init.size()), os::TcpConnection::Status::Ok);
        char reply[16];
        ASSERT_EQ(c->RecvExact(reply, sizeof reply, 10000), os::TcpConnection::Status::Ok);
        // Bytes 8 to 11 of the reply header are zero when the join is accepted. Without this check
        // a refused client would never get as far as the large claim.
        ASSERT_EQ(std::string(reply + 8, 4), std::string(4, '\0')) << "the join was refused";
        // Ten bytes follow a claim of 64 MiB, so the server is left waiting in the middle of a
        // frame.
        std::string claim = Header(2, 64u << 20) + "0123456789";
        ASSERT_EQ(c->SendAll(claim.data(), claim.size()), os::TcpConnection::Status::Ok);
        // Keeping the connection open makes the server see a stall; if it were closed here, the
        // server would see a disconnect.
        clients.push_back(std::move(c));
    }
    // Every one of them stalls mid-frame and is dropped; by then its header has been read.
    ASSERT_TRUE(LogReaches("dropped: idle or stalled", 16));
    const long after = PeakKiB(world_->ServerPid());
    // The limit is 256 MiB. Buffers reserved from the headers alone would come to 16 * 64 = 1024
    // MiB.
    EXPECT_LT(after - before, 256 * 1024)
        << "the server took " << (after - before) / 1024 << " MiB for 16 empty frames";
}

}  // namespace
}  // namespace gtquery::testing

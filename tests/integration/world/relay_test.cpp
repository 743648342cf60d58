// The relay through which tests on the Windows side use Linux worlds: only a client with the token
// gets in, paths outside its root are refused, and a client's servers end with its connection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "fixtures/linux_side.h"
#include "fixtures/slow_clients.h"
#include "fixtures/wait.h"
#include "fixtures/world_fixture.h"
#include "platform/child_process.h"
#include "platform/os/os.h"
#include "platform/tcp.h"
#include "server/relay_wire.h"

namespace gtquery::testing {
namespace {

namespace fs = std::filesystem;

// Runs a relay process for each test, with a root folder named after the test process so that
// parallel runs do not share one. The relay writes a file called `relay` in that root, which
// starts with its port, and clients are built from that file.
class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("gtq-relay-" + std::to_string(os::CurrentProcessId()));
        // A `relay` file left by an earlier process with the same id would end the wait below
        // before the new relay has started.
        fs::remove_all(root_);
        std::string error;
        relay_ = os::ChildProcess::Start(
            {WorldFixture::TradesimPath(), "relay", root_.string()},
            (fs::temp_directory_path() / ("gtq-relay-" + std::to_string(os::CurrentProcessId()) + ".out")).string(),
            &error);
        ASSERT_TRUE(relay_) << error;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The file's appearance is the sign that the relay is ready. Checking Running() as well
        // makes a relay that died at startup fail the test at once, not after 30 seconds.
        while (!fs::exists(root_ / "relay")) {
            ASSERT_TRUE(relay_->Running());
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the relay did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no process to stop.
        if (relay_) {
            relay_->Terminate();
            // The relay has to end with code 0 when told to terminate; no exit code within 30
            // seconds counts as -1 and fails.
            EXPECT_EQ(relay_->Wait(30000).value_or(-1), 0);
        }
        fs::remove_all(root_);
        fs::remove(fs::temp_directory_path() / ("gtq-relay-" + std::to_string(os::CurrentProcessId()) + ".out"));
    }
    std::string RelayFile() const { return (root_ / "relay").string(); }

    fs::path root_;
    std::unique_ptr<os::ChildProcess> relay_;
};

TEST_F(Relay, MakesServesAndReadsAWorldUnderItsRoot) {
    // The mask keeps just the permission bits, which must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(fs::status(RelayFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    LinuxRelay relay(RelayFile());
    std::string folder = relay.Call({"folder"}).at(0);
    // The root is resolved before the comparison because the temporary folder may itself be
    // reached through a symbolic link.
    EXPECT_EQ(fs::path(folder).parent_path(), fs::weakly_canonical(root_));
    auto init = relay.Call({"init", folder, "--accounts", "2", "--seed", "3"});
    ASSERT_EQ(init.at(0), "0") << init.at(1);

    std::string id = relay.Call({"serve", folder}).at(0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The server is reachable once its address file exists. Asking for `running` in each round
    // tells a server that has exited from one that is slow.
    while (!fs::exists(folder + "/wsnaddr")) {
        ASSERT_EQ(relay.Call({"running", id}).at(0), "1");
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const std::string db = folder + "/trade.db";
    relay.Call({"exec", db, "create table relay_probe(a text, b text); insert into relay_probe values ('x', null)"});
    // The text holds high bytes, a quote and a NUL, so it passes unchanged only if it is bound as
    // a parameter and carried by length. The explicit 5 is needed because a string built from the
    // bare literal would stop at the NUL, after 3 bytes.
    relay.Rows(db, "insert into relay_probe values (?, ?)", {std::string("\xc9\xea'\0z", 5), "2"});
    // SQLite sorts null before text, so the row with the null comes first; the relay hands that
    // null over as an empty string.
    auto rows = relay.Rows(db, "select a, b from relay_probe order by b");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"x", ""}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{std::string("\xc9\xea'\0z", 5), "2"}));
    // A failed statement is reported as an exception but does not end the connection: the calls
    // below use the same client.
    EXPECT_THROW(relay.Rows(db, "select * from no_such_table"), std::runtime_error);

    relay.Call({"terminate", id});
    // The exit code is collected before the folder is removed, so no server is still using the
    // files.
    EXPECT_EQ(relay.Call({"wait", id, "30000"}).at(0), "0");
    relay.Call({"remove", folder});
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Relay, RefusesPathsOutsideItsRoot) {
    LinuxRelay relay(RelayFile());
    const fs::path outside =
        fs::temp_directory_path() / ("gtq-relay-outside-" + std::to_string(os::CurrentProcessId()));
    // The folder really exists, so a refusal cannot be put down to a missing path, and its
    // survival can be checked afterwards.
    fs::create_directories(outside);
    // The paths are a neighbour of the root, the same neighbour reached through `..`, the root
    // itself and a system file. The root is refused too: commands work on folders below it, and
    // removing it would take every world along.
    for (const std::string& path :
         {outside.string(), (root_ / ".." / outside.filename()).string(), root_.string(), std::string("/etc/passwd")}) {
        EXPECT_THROW(relay.Call({"init", path}), std::runtime_error) << path;
        EXPECT_THROW(relay.Call({"exec", path, "select 1"}), std::runtime_error) << path;
        EXPECT_THROW(relay.Call({"remove", path}), std::runtime_error) << path;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    fs::remove_all(outside);
}

TEST_F(Relay, AWrongTokenGetsNothingAndAClientsServersEndWithIt) {
    std::string text = os::ReadFile(RelayFile()).value();
    // The file's text up to the first space is the port.
    uint16_t port = uint16_t(std::stoi(text.substr(0, text.find(' '))));
    auto c = os::TcpConnection::Connect("127.0.0.1", port, 10000);
    ASSERT_TRUE(c);
    // The greeting is well formed and differs from a good one in its token alone, so the close
    // without a single reply byte is due to the token.
    std::string frame = world::relay::EncodeFrame({"hello", "0123456789abcdef0123456789abcdef"});
    ASSERT_EQ(c->SendAll(frame.data(), frame.size()), os::TcpConnection::Status::Ok);
    char head[4];
    EXPECT_EQ(c->RecvExact(head, 4, 10000), os::TcpConnection::Status::Closed);

    std::string folder;
    {
        // This client lives in its own block. Its destructor closes the connection while the
        // server is still running, and nothing here asks the relay to terminate that server.
        LinuxRelay relay(RelayFile());
        folder = relay.Call({"folder"}).at(0);
        ASSERT_EQ(relay.Call({"init", folder}).at(0), "0");
        relay.Call({"serve", folder});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(folder + "/wsnaddr")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The server took its address file away as it stopped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(folder + "/wsnaddr")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server outlived its client";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(Relay, ItsDatabasesReachNoOtherFileAndCannotBeBroken) {
    LinuxRelay relay(RelayFile());
    std::string folder = relay.Call({"folder"}).at(0);
    ASSERT_EQ(relay.Call({"init", folder}).at(0), "0");
    const std::string db = folder + "/trade.db";
    const fs::path outside = fs::temp_directory_path() / ("gtq-relay-escape-" + std::to_string(os::CurrentProcessId()));
    fs::remove_all(outside);
    fs::create_directories(outside);
    relay.Call({"exec", db, "create table relay_probe(x)"});
    relay.Call({"exec", db, "PRAGMA writable_schema=ON"});  // answered, and of no effect
    const std::string out = outside.string();
    for (const std::string& sql : std::vector<std::string>{
             "ATTACH '" + out + "/a.db' AS a",
             "ATTACH '" + folder + "/counter.db' AS c",
             // A name the authorizer never sees as a literal.
             "ATTACH '" + out + "/' || 'v.db' AS v",
             "ATTACH '" + out + "/' || 'w.db' AS w; CREATE TABLE w.t(x); INSERT INTO w.t VALUES (1)",
             "VACUUM INTO '" + out + "/copy.db'",
             "VACUUM INTO '" + folder + "/copy.db'",
             // A tokenizer made from a pointer value, and virtual tables of any module.
             "SELECT fts3_tokenizer('evil', x'4141414141414141')",
             "CREATE VIRTUAL TABLE v1 USING fts3(tokenize=evil)",
             "CREATE VIRTUAL TABLE v2 USING fts4(x)",
             "CREATE VIRTUAL TABLE v3 USING rtree(id, a, b)",
             // Defensive mode: the schema cannot be rewritten by hand.
             "UPDATE sqlite_master SET sql = sql WHERE name = 'relay_probe'",
         }) {
        EXPECT_THROW(relay.Call({"exec", db, sql}), std::runtime_error) << sql;
        EXPECT_THROW(relay.Call({"rows", db, sql}), std::runtime_error) << sql;
    }
    // A file name bound as a value.
    EXPECT_THROW(relay.Rows(db, "ATTACH ?1 AS b", {out + "/b.db"}), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(folder + "/copy.db"));
    // Its own file it still reads and writes, and the relay is still there to answer.
    ASSERT_TRUE(relay_->Running());
    relay.Call({"exec", db, "insert into relay_probe values (1)"});
    EXPECT_EQ(relay.Call({"rows", db, "select count(*) from relay_probe"}).at(2), "1");
    const std::string virtualTables = "select count(*) from sqlite_master where sql like '%VIRTUAL%'";
    EXPECT_EQ(relay.Call({"rows", db, virtualTables}).at(2), "0");
    fs::remove_all(outside);
}

TEST_F(Relay, ClientsThatDoNotAuthenticateOrClaimTooMuchAreDroppedAndTheirNumberIsCapped) {
    std::string text = os::ReadFile(RelayFile()).value();
    uint16_t port = uint16_t(std::stoi(text.substr(0, text.find(' '))));
    // A frame longer than a greeting, before the greeting: dropped at once, nothing of it read.
    auto greedy = os::TcpConnection::Connect("127.0.0.1", port, 10000);
    ASSERT_TRUE(greedy);
    // The length is little-endian, so the last byte counts 4 * 2^24 bytes.
    const char claim[4] = {0, 0, 0, 4};  // 64 MiB
    ASSERT_EQ(greedy->SendAll(claim, 4), os::TcpConnection::Status::Ok);
    char head[4];
    EXPECT_EQ(greedy->RecvExact(head, 4, 10000), os::TcpConnection::Status::Closed);

    // Idle connections: past the cap a new one is closed at once, and a client that has the token
    // still gets in once the idle ones go away.
    std::vector<std::unique_ptr<os::TcpConnection>> idle;
    // Connecting can succeed even for a client over the cap, since the system completes the
    // handshake before the relay sees the connection. The refusal therefore shows in the read on
    // the last one, not here.
    for (int i = 0; i < 80; ++i) {
        idle.push_back(os::TcpConnection::Connect("127.0.0.1", port, 10000));
        ASSERT_TRUE(idle.back());
    }
    char b;
    EXPECT_EQ(idle.back()->RecvExact(&b, 1, 5000), os::TcpConnection::Status::Closed)
        << "the relay took 80 idle clients";
    // The silent ones are dropped for want of the token.
    EXPECT_EQ(idle.front()->RecvExact(&b, 1, 30000), os::TcpConnection::Status::Closed);
    idle.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The relay may need a moment to notice that the idle connections have gone, so a refused
    // attempt is repeated every 50 ms and only the deadline makes it a failure.
    for (;;) {
        try {
            LinuxRelay relay(RelayFile());
            EXPECT_FALSE(relay.Call({"folder"}).at(0).empty());
            break;
        } catch (const std::exception& e) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << e.what();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

TEST_F(Relay, AGreetingSentAByteNowAndThenIsDroppedBeforeItEnds) {
    std::string text = os::ReadFile(RelayFile()).value();
    uint16_t port = uint16_t(std::stoi(text.substr(0, text.find(' '))));
    // Every byte well within the relay's wait for one; the whole greeting would take 40 s.
    const std::string hello = world::relay::EncodeFrame({"hello", std::string(180, '0')});
    ASSERT_LE(hello.size(), 256u);
    SlowClients slow(port, "", hello, 4, std::chrono::milliseconds(200));
    ASSERT_EQ(slow.Connected(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return slow.Done(); }, std::chrono::seconds(120)));
    EXPECT_EQ(slow.ClosedEarly(), 4u);
    EXPECT_EQ(slow.Finished(), 0u) << "the relay read a whole greeting sent a byte at a time";
    LinuxRelay relay(RelayFile());
    EXPECT_FALSE(relay.Call({"folder"}).at(0).empty());
}

}  // namespace
}  // namespace gtquery::testing

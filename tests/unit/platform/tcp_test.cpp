// A loopback stream hands the reader exactly the bytes asked for, however the writer cut them and
// however many a single receive brings: frames sent back to back, a payload larger than one
// receive, a peer that ends in the middle.
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace gtquery::os {
namespace {

struct Pair {
    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<TcpConnection> client, server;
};

Pair Connected() {
    Pair p;
    p.listener = TcpListener::ListenLoopback(0);
    if (!p.listener) return p;
    std::thread accept([&] { p.server = p.listener->Accept(10000); });
    p.client = TcpConnection::Connect("127.0.0.1", p.listener->Port(), 10000);
    accept.join();
    return p;
}

std::string Pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + int(i % 251));
    return s;
}

TEST(TcpConnection, ReadsExactlyWhatIsAskedWhateverOneReceiveBrings) {
    Pair p = Connected();
    ASSERT_TRUE(p.client && p.server);
    const std::string small = Pattern(40, 'a'), big = Pattern(300 * 1024 + 7, 'b');
    // Two short messages in one send, then a long one in uneven pieces.
    const std::string both = small + small.substr(0, 10);
    std::thread writer([&] {
        EXPECT_EQ(p.client->SendAll(both.data(), both.size()), TcpConnection::Status::Ok);
        for (size_t at = 0; at < big.size();) {
            const size_t n = std::min<size_t>(big.size() - at, 777 + at % 5000);
            EXPECT_EQ(p.client->SendAll(big.data() + at, n), TcpConnection::Status::Ok);
            at += n;
        }
        const char tail[3] = {'x', 'y', 'z'};
        EXPECT_EQ(p.client->SendAll(tail, 2), TcpConnection::Status::Ok);  // one byte short of the last read
        p.client->Shutdown();
    });
    std::string got(small.size(), '\0');
    ASSERT_EQ(p.server->RecvExact(got.data(), 1, 10000), TcpConnection::Status::Ok);
    ASSERT_EQ(p.server->RecvExact(got.data() + 1, got.size() - 1, 10000), TcpConnection::Status::Ok);
    EXPECT_EQ(got, small);
    got.assign(10, '\0');
    ASSERT_EQ(p.server->RecvExact(got.data(), got.size(), 10000), TcpConnection::Status::Ok);
    EXPECT_EQ(got, small.substr(0, 10));
    std::string head(16, '\0'), rest(big.size() - 16, '\0');
    ASSERT_EQ(p.server->RecvExact(head.data(), head.size(), 10000), TcpConnection::Status::Ok);
    ASSERT_EQ(p.server->RecvExact(rest.data(), rest.size(), 10000), TcpConnection::Status::Ok);
    EXPECT_EQ(head + rest, big);
    char last[3];
    EXPECT_EQ(p.server->RecvExact(last, sizeof last, 10000), TcpConnection::Status::Closed);
    writer.join();
}

TEST(TcpConnection, SilentPeerTimesOutAndTheStreamGoesOnAfterwards) {
    Pair p = Connected();
    ASSERT_TRUE(p.client && p.server);
    char c = 0;
    EXPECT_EQ(p.server->RecvExact(&c, 1, 20), TcpConnection::Status::Timeout);
    ASSERT_EQ(p.client->SendAll("q", 1), TcpConnection::Status::Ok);
    ASSERT_EQ(p.server->RecvExact(&c, 1, 10000), TcpConnection::Status::Ok);
    EXPECT_EQ(c, 'q');
}

// A peer that sends a byte now and then: each byte is in time for a read's own limit, so RecvExact
// takes them all; one deadline for the whole read ends it, and the stream goes on afterwards.
TEST(TcpConnection, ADeadlineForTheWholeReadEndsAPeerThatSendsAByteNowAndThen) {
    Pair p = Connected();
    ASSERT_TRUE(p.client && p.server);
    auto drip = [&](const std::string& text) {
        return std::thread([&p, text] {
            for (char c : text) {
                if (p.client->SendAll(&c, 1) != TcpConnection::Status::Ok) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the drip's pace
            }
        });
    };
    std::string got(8, '\0');
    auto writer = drip("abcdefgh");
    EXPECT_EQ(p.server->RecvExact(got.data(), got.size(), 10000), TcpConnection::Status::Ok);
    EXPECT_EQ(got, "abcdefgh");
    writer.join();
    writer = drip("ijklmnop");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    EXPECT_EQ(p.server->RecvExactBy(got.data(), got.size(), deadline), TcpConnection::Status::Timeout);
    writer.join();
    // The bytes that came after the deadline are still in the stream for the next read.
    char next = 0;
    ASSERT_EQ(p.server->RecvExact(&next, 1, 10000), TcpConnection::Status::Ok);
    EXPECT_GE(next, 'i');
    EXPECT_LE(next, 'p');
}

}  // namespace
}  // namespace gtquery::os

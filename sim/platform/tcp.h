#pragma once
// Loopback TCP streams: the transport between the middleware client library and the simulated
// world's server. Blocking sockets with per-call deadlines; no OS type leaks out of this header.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gtquery::os {

class TcpConnection {
public:
    enum class Status { Ok, Closed, Timeout, Error };

    // Connects to host:port (IPv4 dotted form or a resolvable name); nullptr with `error` filled.
    static std::unique_ptr<TcpConnection> Connect(const std::string& host, uint16_t port, int timeoutMs,
                                                  std::string* error = nullptr);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Sends every byte or fails (a peer that went away is Closed, never a signal).
    Status SendAll(const void* data, size_t size);
    // Receives exactly `size` bytes; timeoutMs < 0 waits without limit. Closed only when the
    // peer ended the stream before the first byte or in the middle.
    Status RecvExact(void* data, size_t size, int timeoutMs);
    // The same with one deadline for all of it: a peer that sends a byte now and then runs out of
    // time as one that sends nothing does (Timeout).
    Status RecvExactBy(void* data, size_t size, std::chrono::steady_clock::time_point deadline);
    // Ends both directions; a thread blocked in RecvExact returns Closed.
    void Shutdown();

private:
    friend class TcpListener;
    explicit TcpConnection(int fd) : fd_(fd) {}
    // One wait of at most timeoutMs and one receive of up to `size` bytes (at least one when Ok).
    Status RecvSome(void* data, size_t size, int timeoutMs, size_t& got);
    // RecvExact's loop; each wait is the lesser of timeoutMs and what is left until `deadline`, if any.
    Status Receive(void* data, size_t size, int timeoutMs, const std::chrono::steady_clock::time_point* deadline);
    int fd_;
    // What one receive brought beyond the bytes asked for: a frame's header and a small payload
    // arrive in one system call. Made on the first read.
    std::unique_ptr<char[]> buffer_;
    size_t bufferPos_ = 0, bufferEnd_ = 0;
};

class TcpListener {
public:
    // Listens on 127.0.0.1; port 0 picks an ephemeral port.
    static std::unique_ptr<TcpListener> ListenLoopback(uint16_t port, std::string* error = nullptr);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    uint16_t Port() const { return port_; }
    // Waits up to timeoutMs (< 0: no limit) for a client; nullptr on timeout, shutdown or error.
    std::unique_ptr<TcpConnection> Accept(int timeoutMs);
    void Shutdown();

private:
    TcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
    int fd_;
    uint16_t port_;
};

}  // namespace gtquery::os

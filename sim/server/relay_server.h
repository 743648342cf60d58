#pragma once
// The relay: lets tests that run on the Windows side (under wine) use worlds, which stay Linux
// processes. It makes world folders under its root, runs `tradesim init` and `tradesim serve` in
// them, stops the servers, and reads and writes the worlds' database files. Loopback only; a client
// must first present the token written, with the port, to ROOT/relay (mode 0600). It runs nothing
// but its own program and touches no path outside its root.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"

namespace gtquery::world {

class RelayServer {
public:
    // `program` is the tradesim executable to run for init and serve.
    RelayServer(std::string root, std::string program);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Listens on an ephemeral loopback port and writes ROOT/relay: "PORT TOKEN\n".
    void Start();
    // Ends every connection (their servers are stopped) and joins the threads.
    void Stop();
    uint16_t Port() const { return listener_->Port(); }

private:
    class Session;  // what one connection started and opened
    struct Client {
        std::unique_ptr<os::TcpConnection> connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void Serve(Client& client);

    std::string root_;
    std::string program_;
    std::string token_;
    std::unique_ptr<os::TcpListener> listener_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::mutex clientsLock_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace gtquery::world

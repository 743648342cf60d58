#pragma once
// The world's middleware server: accepts clients on a loopback port, each served by one thread at a
// time (a pool that grows to the number of clients connected at once), and answers each call frame
// with the named service's outcome.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "server_log.h"
#include "services/service_table.h"
#include "world_settings_cache.h"

namespace gtquery::world {

class MiddlewareServer {
public:
    // Listens on the loopback port (0: an ephemeral one); fails when the folder holds no world.
    MiddlewareServer(const std::string& folder, uint16_t port);
    ~MiddlewareServer();
    MiddlewareServer(const MiddlewareServer&) = delete;
    MiddlewareServer& operator=(const MiddlewareServer&) = delete;

    uint16_t Port() const { return listener_->Port(); }
    void Start();
    // Stops accepting, ends every connection and joins the threads.
    void Stop();

private:
    struct Client {
        std::unique_ptr<os::TcpConnection> connection;
        uint64_t id = 0;
    };
    void AcceptLoop();
    // A worker serves one client after another: a client that joins for a single call (as the gateway
    // does) costs no new thread.
    void WorkerLoop();
    void Serve(Client& client, uint64_t id);
    int FrameTimeoutMs() const;

    std::string folder_;
    ServiceTable services_;
    ServerLog log_;
    WorldSettingsCache settings_;
    WorldDbPool databases_;
    int idleTimeoutMs_;  // an authenticated client silent this long is dropped
    std::unique_ptr<os::TcpListener> listener_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::mutex stopLock_;  // with stopCv_: a slowed call ends early when the server stops
    std::condition_variable stopCv_;
    std::mutex clientsLock_;                      // guards the four below
    std::list<std::unique_ptr<Client>> clients_;  // connected, served or waiting for a worker
    std::deque<Client*> waiting_;                 // accepted, not yet taken by a worker
    size_t idleWorkers_ = 0;
    std::vector<std::thread> workers_;
    std::condition_variable clientsCv_;  // a client waits, or the server stops
};

}  // namespace gtquery::world

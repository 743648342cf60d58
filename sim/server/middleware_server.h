#pragma once
// The world's middleware server: accepts clients on a loopback port, each served by one thread at a
// time (a pool that grows to the number of clients connected at once), and answers each call frame
// with the named service's outcome. An idle worker waits in accept itself and serves the client it
// takes: a new client costs no hand-over between threads.
#include <atomic>
#include <condition_variable>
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
        bool joined = false;   // under clientsLock_: its init frame was accepted
        bool evicted = false;  // under clientsLock_: shut down to make room for a new client
    };
    // A worker accepts and serves one client after another: a client that joins for a single call
    // (as the gateway does) costs no new thread. One that takes a client makes sure another worker
    // is left accepting.
    void WorkerLoop();
    // Under clientsLock_: one more worker waiting in accept.
    void AddWorker();
    void Serve(Client& client, uint64_t id);
    // Under clientsLock_: shuts down the oldest connection that has not joined; false when none may go.
    bool EvictOneNotJoined();
    int FrameTimeoutMs() const;

    std::string folder_;
    ServiceTable services_;
    ServerLog log_;
    WorldSettingsCache settings_;
    WorldDbPool databases_;
    int idleTimeoutMs_;  // an authenticated client silent this long is dropped
    std::unique_ptr<os::TcpListener> listener_;
    std::atomic<bool> stopping_{false};
    std::mutex stopLock_;  // with stopCv_: a slowed call ends early when the server stops
    std::condition_variable stopCv_;
    std::mutex clientsLock_;                      // guards the five below
    std::list<std::unique_ptr<Client>> clients_;  // connected and being served, in their order of arrival
    size_t evicted_ = 0;                          // of them, shut down to make room
    size_t idleWorkers_ = 0;                      // waiting in accept
    uint64_t nextId_ = 1;
    std::vector<std::thread> workers_;
};

}  // namespace gtquery::world

#include "middleware_server.h"

#include <algorithm>
#include <chrono>

#include "atmi/atmi.h"
#include "atmi/wire_frame.h"
#include "common/convert.h"
#include "common/failure.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"

namespace gtquery::world {

namespace {

// Counts connections before their init frame too, as WorkerLoop lists a client before serving it.
// With one idle worker on top, this keeps the pool at 129 threads or fewer.
constexpr size_t kMaxClients = 128;
// A client's frame, once begun, must be whole within this (at most the idle time-out): one that stops
// in the middle, or sends a byte now and then, is dropped.
constexpr int kFrameTimeoutMs = 30000;
// A connection must present its init frame within this (at most the idle time-out), the first byte
// and then the whole frame, and that frame is small: nobody may hold a thread or memory of the
// server for long before it has authenticated.
constexpr int kInitTimeoutMs = 10000;
constexpr uint32_t kMaxInitPayload = 4096;
// An authenticated client that sends nothing for this long is dropped ([Server] IdleTimeoutSeconds).
constexpr int kDefaultIdleTimeoutSeconds = 3600;

// A value outside 1 to 86400 gives the default and is not clamped: both 0 and 90000 become 3600 s,
// so 3600000 ms. The upper bound also keeps the product, at most 86400000, within an int.
int IdleTimeoutMs(const std::string& folder) {
    int64_t s = os::IniFile(folder + kWorldIni).ReadInteger("Server", "IdleTimeoutSeconds", kDefaultIdleTimeoutSeconds);
    if (s <= 0 || s > 86400) s = kDefaultIdleTimeoutSeconds;
    return int(s * 1000);
}

}  // namespace

// folder_ is declared first in the class and so is ready for the log, the settings and the
// time-out, which are all built from it.
MiddlewareServer::MiddlewareServer(const std::string& folder, uint16_t port)
    : folder_(WithTrailingSeparator(folder)),
      services_(ServiceTable::Standard()),
      log_(folder_ + kServerLog),
      settings_(folder_),
      idleTimeoutMs_(IdleTimeoutMs(folder_)) {
    settings_.Get();  // fails early without a world
    std::string error;
    listener_ = os::TcpListener::ListenLoopback(port, &error);
    if (!listener_) throw Failure("tradesim: " + error);
}

MiddlewareServer::~MiddlewareServer() { Stop(); }

void MiddlewareServer::Start() {
    log_.Write("tradesim serve " + folder_ + " listening on 127.0.0.1:" + std::to_string(Port()));
    std::lock_guard<std::mutex> g(clientsLock_);
    AddWorker();
}

void MiddlewareServer::Stop() {
    {
        // The flag changes under the lock of the waiting call; otherwise that call could test it,
        // find it false and go to sleep just after the notification.
        std::lock_guard<std::mutex> g(stopLock_);
        if (stopping_.exchange(true)) return;
    }
    stopCv_.notify_all();
    listener_->Shutdown();  // ends every wait in accept
    std::vector<std::thread> workers;
    {
        // A worker has either listed its client by now, and the connection is ended here, or it
        // takes the lock later, sees stopping_ and neither lists a client nor adds a worker.
        std::lock_guard<std::mutex> g(clientsLock_);
        for (auto& c : clients_) c->connection->Shutdown();
        workers.swap(workers_);
    }
    // Joined without clientsLock_, since a worker needs that lock to take its client off the list
    // before it can end.
    for (auto& w : workers)
        if (w.joinable()) w.join();
    std::lock_guard<std::mutex> g(clientsLock_);
    clients_.clear();
    log_.Write("tradesim stopped");
}

bool MiddlewareServer::EvictOneNotJoined() {
    // Connections that have not joined cannot keep out one that will: the one waiting longest for its
    // init frame goes. Those already told to go count no more, but only so many may be on their way.
    if (clients_.size() >= 2 * kMaxClients) return false;
    for (auto& c : clients_) {  // in the order of their arrival
        if (c->joined || c->evicted) continue;
        c->evicted = true;
        ++evicted_;
        c->connection->Shutdown();  // its worker sees the end and lets it go
        log_.WriteSoon("[client " + std::to_string(c->id) + "] dropped: not joined, and a new client came with " +
                       std::to_string(kMaxClients) + " connected");
        return true;
    }
    return false;
}

int MiddlewareServer::FrameTimeoutMs() const { return std::min(kFrameTimeoutMs, idleTimeoutMs_); }

void MiddlewareServer::AddWorker() {
    ++idleWorkers_;
    workers_.emplace_back([this] { WorkerLoop(); });
}

void MiddlewareServer::WorkerLoop() {
    while (!stopping_) {
        // Several idle workers may wait here at once; the system hands each client to one of them.
        auto conn = listener_->Accept(-1);  // Stop's shutdown of the listener ends the wait
        if (!conn) continue;
        Client* client = nullptr;
        {
            std::lock_guard<std::mutex> g(clientsLock_);
            if (stopping_) break;
            if (clients_.size() - evicted_ >= kMaxClients && !EvictOneNotJoined()) {
                log_.Write("client refused: " + std::to_string(kMaxClients) + " clients already connected");
                continue;  // closing the connection tells the client
            }
            auto c = std::make_unique<Client>();
            c->connection = std::move(conn);
            c->id = nextId_++;
            client = c.get();
            clients_.push_back(std::move(c));
            // Every client has a worker of its own: none waits behind a client that is slow to join.
            if (--idleWorkers_ == 0) AddWorker();
        }
        Serve(*client, client->id);
        std::lock_guard<std::mutex> g(clientsLock_);
        // Closes the connection; Stop may be shutting the others down meanwhile, under this lock.
        if (client->evicted) --evicted_;
        clients_.remove_if([client](const std::unique_ptr<Client>& c) { return c.get() == client; });
        ++idleWorkers_;
    }
}

void MiddlewareServer::Serve(Client& client, uint64_t id) {
    auto& conn = *client.connection;
    std::string tag = "[client " + std::to_string(id) + "] ";
    WorldSession session(folder_, &databases_);
    Frame f;
    const int initMs = std::min(kInitTimeoutMs, idleTimeoutMs_);
    auto st = RecvFrame(conn, f, FrameLimits{initMs, initMs, kMaxInitPayload, initMs});
    if (st != FrameStatus::Ok || f.kind != FrameKind::Init) {
        if (st == FrameStatus::Ok || st == FrameStatus::TooLarge || st == FrameStatus::BadMagic)
            log_.Write(tag + "protocol error: the first frame is not an init frame");
        else if (st == FrameStatus::Timeout)
            log_.Write(tag + "dropped: no init frame in time");
        return;
    }
    {
        size_t pos = 0;
        std::string usr, clt, pass, grp;
        bool ok = GetText(f.payload, pos, usr) && GetText(f.payload, pos, clt) && GetText(f.payload, pos, pass) &&
                  GetText(f.payload, pos, grp);
        Frame reply;
        reply.kind = FrameKind::InitReply;
        std::string required;
        try {
            required = settings_.Get()->appPassword;
        } catch (const std::exception& e) {
            log_.Write(tag + e.what());
            ok = false;
        }
        if (!ok) {
            reply.code = TPEPROTO;
        } else if (!required.empty() && pass != required) {
            reply.code = TPEPERM;
            log_.Write(tag + "tpinit refused for user '" + usr + "' from '" + clt + "': wrong application password");
        } else {
            log_.Write(tag + "tpinit user '" + usr + "' client '" + clt + "'");
        }
        SendFrame(conn, reply);
        if (reply.code != 0) return;
        std::lock_guard<std::mutex> g(clientsLock_);
        client.joined = true;
    }
    for (;;) {
        st = RecvFrame(conn, f, FrameLimits{idleTimeoutMs_, FrameTimeoutMs(), kMaxFramePayload, FrameTimeoutMs()});
        if (st != FrameStatus::Ok) {
            if (st == FrameStatus::TooLarge || st == FrameStatus::BadMagic)
                log_.Write(tag + "protocol error: bad frame, connection closed");
            else if (st == FrameStatus::Timeout)
                log_.Write(tag + "dropped: idle or stalled");
            return;
        }
        if (f.kind == FrameKind::Term) {
            log_.WriteSoon(tag + "tpterm");
            return;
        }
        Frame reply;
        reply.kind = FrameKind::CallReply;
        size_t pos = 0;
        std::string service;
        if (f.kind != FrameKind::Call || !GetText(f.payload, pos, service)) {
            reply.code = TPEPROTO;
            SendFrame(conn, reply);
            continue;
        }
        std::string request = f.payload.substr(pos);
        auto started = std::chrono::steady_clock::now();
        const ServiceHandler* handler = services_.Find(service);
        std::string outcome;
        if (!handler) {
            reply.code = TPENOENT;
            reply.payload = "no service " + service;
            outcome = "TPENOENT";
        } else {
            try {
                const std::shared_ptr<const WorldSettings> current = settings_.Get();
                const WorldSettings& settings = *current;
                auto slow = settings.faults.slowServices.find(service);
                if (slow != settings.faults.slowServices.end()) {
                    log_.Write(tag + "slowing " + service + " by " + std::to_string(slow->second) + " ms");
                    std::unique_lock<std::mutex> g(stopLock_);
                    stopCv_.wait_for(g, std::chrono::milliseconds(slow->second), [this] { return stopping_.load(); });
                }
                ServiceOutcome out = (*handler)(ServiceCall{service, request, session, settings});
                if (out.kind == ServiceOutcome::Kind::Lost) {
                    // The fault of a reply lost on its way: the caller sees the connection drop.
                    log_.Write(tag + service + " request " + std::to_string(request.size()) +
                               " bytes -> done, reply dropped (fault), connection closed");
                    conn.Shutdown();
                    return;
                }
                reply.code = out.kind == ServiceOutcome::Kind::Success ? 0 : TPESVCFAIL;
                reply.payload = std::move(out.reply);
                outcome = reply.code == 0 ? "ok" : "TPESVCFAIL";
            } catch (const std::exception& e) {
                reply.code = TPESVCERR;
                outcome = std::string("TPESVCERR ") + e.what();
            }
        }
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        log_.Write(tag + service + " request " + std::to_string(request.size()) + " bytes -> " + outcome + ", reply " +
                   std::to_string(reply.payload.size()) + " bytes, " + std::to_string(ms) + " ms");
        if (SendFrame(conn, reply) != FrameStatus::Ok) return;
    }
}

}  // namespace gtquery::world

#include "middleware_server.h"

#include <chrono>

#include "atmi/atmi.h"
#include "atmi/wire_frame.h"
#include "common/convert.h"
#include "common/failure.h"
#include "platform/os/os.h"

namespace gtquery::world {

namespace {

constexpr size_t kMaxClients = 128;
// An idle client is kept; a client that stops in the middle of a frame is dropped after this.
constexpr int kFrameTimeoutMs = -1;

}  // namespace

MiddlewareServer::MiddlewareServer(const std::string& folder, uint16_t port)
    : folder_(WithTrailingSeparator(folder)), services_(ServiceTable::Standard()), log_(folder_ + kServerLog) {
    WorldSettings::Load(folder_);   // fails early without a world
    std::string error;
    listener_ = os::TcpListener::ListenLoopback(port, &error);
    if (!listener_) throw Failure("tradesim: " + error);
}

MiddlewareServer::~MiddlewareServer() {
    Stop();
}

void MiddlewareServer::Start() {
    log_.Write("tradesim serve " + folder_ + " listening on 127.0.0.1:" + std::to_string(Port()));
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void MiddlewareServer::Stop() {
    {
        std::lock_guard<std::mutex> g(stopLock_);
        if (stopping_.exchange(true)) return;
    }
    stopCv_.notify_all();
    listener_->Shutdown();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> g(clientsLock_);
        clients.swap(clients_);
    }
    for (auto& c : clients) c->connection->Shutdown();
    for (auto& c : clients)
        if (c->thread.joinable()) c->thread.join();
    log_.Write("tradesim stopped");
}

void MiddlewareServer::ReapFinished() {
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard<std::mutex> g(clientsLock_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        if (c->thread.joinable()) c->thread.join();
}

void MiddlewareServer::AcceptLoop() {
    uint64_t nextId = 1;
    while (!stopping_) {
        auto conn = listener_->Accept(500);
        ReapFinished();
        if (!conn) continue;
        std::lock_guard<std::mutex> g(clientsLock_);
        if (stopping_) break;
        if (clients_.size() >= kMaxClients) {
            log_.Write("client refused: " + std::to_string(kMaxClients) + " clients already connected");
            continue;   // closing the connection tells the client
        }
        auto client = std::make_unique<Client>();
        client->connection = std::move(conn);
        Client* raw = client.get();
        uint64_t id = nextId++;
        clients_.push_back(std::move(client));
        raw->thread = std::thread([this, raw, id] {
            Serve(*raw, id);
            raw->done = true;
        });
    }
}

void MiddlewareServer::Serve(Client& client, uint64_t id) {
    auto& conn = *client.connection;
    std::string tag = "[client " + std::to_string(id) + "] ";
    WorldSession session(folder_);
    Frame f;
    auto st = RecvFrame(conn, f, kFrameTimeoutMs);
    if (st != FrameStatus::Ok || f.kind != FrameKind::Init) {
        if (st == FrameStatus::Ok) log_.Write(tag + "protocol error: the first frame is not an init frame");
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
            required = WorldSettings::Load(folder_).appPassword;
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
    }
    for (;;) {
        st = RecvFrame(conn, f, kFrameTimeoutMs);
        if (st != FrameStatus::Ok) {
            if (st == FrameStatus::TooLarge || st == FrameStatus::BadMagic)
                log_.Write(tag + "protocol error: bad frame, connection closed");
            return;
        }
        if (f.kind == FrameKind::Term) {
            log_.Write(tag + "tpterm");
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
                WorldSettings settings = WorldSettings::Load(folder_);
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
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        log_.Write(tag + service + " request " + std::to_string(request.size()) + " bytes -> " + outcome + ", reply " +
                   std::to_string(reply.payload.size()) + " bytes, " + std::to_string(ms) + " ms");
        if (SendFrame(conn, reply) != FrameStatus::Ok) return;
    }
}

}  // namespace gtquery::world

#include "relay_server.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "common/convert.h"
#include "platform/child_process.h"
#include "platform/os/os.h"
#include "relay_wire.h"
#include "world/sqlite_db.h"

namespace gtquery::world {

namespace fs = std::filesystem;

namespace {

std::string RandomHex(size_t bytes) {
    std::random_device rd;
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xff;
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

// Looks at every character and gathers the differences, so the time taken does not tell where the
// first mismatch lies; only a different length ends it early.
bool SameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Before a client has shown the token it may hold one thread briefly and send one small frame (its
// first byte within the time, and the rest within as much again).
constexpr int kHelloTimeoutMs = 10000;
constexpr uint32_t kMaxHelloFrame = 256;
// A test that holds its connection idle for an hour is gone (its servers are stopped with it).
constexpr int kIdleTimeoutMs = 3600 * 1000;
constexpr int kFrameTimeoutMs = 30000;  // for a whole frame once it has begun
constexpr size_t kMaxClients = 64;

// One frame's body, read in pieces as it arrives (a length that only claims much costs nothing);
// nullopt when the connection ends, stalls or the frame is longer than `limit`. Once its first byte
// has come the whole frame must follow within `frameMs`: a byte now and then does not hold a slot.
std::optional<std::string> ReadFrame(os::TcpConnection& c, int idleTimeoutMs, int frameMs, uint32_t limit) {
    constexpr size_t kPiece = 64 * 1024;
    char head[4];
    if (c.RecvExact(head, 1, idleTimeoutMs) != os::TcpConnection::Status::Ok) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frameMs);
    if (c.RecvExactBy(head + 1, 3, deadline) != os::TcpConnection::Status::Ok) return std::nullopt;
    uint32_t n = relay::GetLength(head);
    if (n > limit || n > relay::kMaxFrame) return std::nullopt;
    std::string body;
    while (body.size() < n) {
        size_t have = body.size();
        size_t piece = std::min<size_t>(kPiece, n - have);
        body.resize(have + piece);
        if (c.RecvExactBy(body.data() + have, piece, deadline) != os::TcpConnection::Status::Ok) return std::nullopt;
    }
    return body;
}

struct RequestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// The state of one connection: the servers it started (stopped when it ends).
class RelayServer::Session {
public:
    // Inside compares paths by their text, so the root must be in canonical form too; with a
    // symbolic link in it, the folders below would seem to lie outside.
    Session(const std::string& root, const std::string& program)
        : root_(fs::weakly_canonical(root)), program_(program) {}
    // A running server gets up to 10 s to end after Terminate before it is killed, one server
    // after another. The databases close after this body, when the servers have been dealt with.
    ~Session() {
        for (auto& [id, child] : children_) {
            if (child->Running()) {
                child->Terminate();
                if (!child->Wait(10000)) child->Kill();
            }
        }
    }

    std::vector<std::string> Handle(const std::vector<std::string>& request) {
        const std::string& op = request.at(0);
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= request.size()) throw RequestError(op + ": missing argument " + std::to_string(i));
            return request[i];
        };
        if (op == "folder") return {"ok", NewFolder()};
        if (op == "remove") {
            std::error_code ec;
            fs::remove_all(Inside(arg(1)), ec);
            return {"ok"};
        }
        if (op == "init") {
            std::vector<std::string> argv{program_, "init", Inside(arg(1))};
            argv.insert(argv.end(), request.begin() + 2, request.end());
            std::string out;
            int rc = os::RunProcess(argv, &out, 120000);
            return {"ok", std::to_string(rc), out};
        }
        if (op == "serve") {
            std::string folder = Inside(arg(1));
            std::vector<std::string> argv{program_, "serve", folder};
            argv.insert(argv.end(), request.begin() + 2, request.end());
            std::string error;
            auto child = os::ChildProcess::Start(argv, folder + "/tradesim.out", &error);
            if (!child) throw RequestError(error);
            // Numbers start at 1 and are not used again in this session; a server stays in the map
            // after it ends, so its state can still be asked for.
            int id = ++lastId_;
            children_[id] = std::move(child);
            return {"ok", std::to_string(id)};
        }
        if (op == "running") return {"ok", Child(arg(1)).Running() ? "1" : "0"};
        if (op == "terminate") {
            Child(arg(1)).Terminate();
            return {"ok"};
        }
        if (op == "kill") {
            Child(arg(1)).Kill();
            return {"ok"};
        }
        if (op == "wait") {
            auto ms = TryStrToInt(arg(2));
            if (!ms) throw RequestError("wait: not a number of milliseconds");
            auto st = Child(arg(1)).Wait(*ms);
            // An empty string means that the time ran out, which keeps it apart from exit code 0.
            return {"ok", st ? std::to_string(*st) : std::string()};
        }
        if (op == "exec") {
            Database(arg(1)).Exec(arg(2));
            return {"ok"};
        }
        if (op == "rows") {
            auto stmt = Database(arg(1)).Prepare(arg(2));
            for (size_t i = 3; i < request.size(); ++i) stmt.Bind(int(i - 2), request[i]);
            std::vector<std::string> cells;
            size_t rows = 0;
            const int columns = stmt.ColumnCount();
            while (stmt.Step()) {
                ++rows;
                for (int c = 0; c < columns; ++c) cells.push_back(stmt.Text(c));
            }
            // The cells follow row by row after the two counts: with 2 rows of 3 columns, the last
            // cell of the second row is reply[3 + 1 * 3 + 2], that is reply[8].
            std::vector<std::string> reply{"ok", std::to_string(rows), std::to_string(columns)};
            reply.insert(reply.end(), cells.begin(), cells.end());
            return reply;
        }
        throw RequestError("unknown operation " + op);
    }

private:
    std::string NewFolder() {
        for (int i = 0; i < 100; ++i) {
            fs::path dir = root_ / ("world-" + RandomHex(8));
            std::error_code ec;
            if (fs::create_directory(dir, ec)) {
                fs::permissions(dir, fs::perms::owner_all, ec);
                return dir.string();
            }
        }
        throw RequestError("cannot create a world folder under " + root_.string());
    }

    // The path, canonical, when it lies under the root; anything else is refused.
    std::string Inside(const std::string& path) {
        // Links and .. are resolved before the comparison. With root /tmp/r, /tmp/r/a/../../x
        // becomes /tmp/x, whose relative path ../x is refused; /tmp/r/a gives a and passes; the
        // root itself gives . and is refused, so remove cannot delete it. Callers go on with the
        // returned path, the one that was checked.
        fs::path p = fs::weakly_canonical(fs::path(path));
        fs::path rel = p.lexically_relative(root_);
        if (rel.empty() || rel == "." || *rel.begin() == "..")
            throw RequestError("not under the relay's root: " + path);
        return p.string();
    }

    os::ChildProcess& Child(const std::string& id) {
        auto n = TryStrToInt(id);
        auto it = n ? children_.find(*n) : children_.end();
        if (it == children_.end()) throw RequestError("no server " + id);
        return *it->second;
    }

    SqliteDb& Database(const std::string& path) {
        std::string p = Inside(path);
        auto it = databases_.find(p);
        if (it == databases_.end()) {
            if (!fs::exists(p)) throw RequestError("no database " + path);
            auto db = SqliteDb::Open(p, false, 10000);
            db->ConfineToFile();  // the client's SQL reaches this file and no other
            it = databases_.emplace(p, std::move(db)).first;
        }
        return *it->second;
    }

    fs::path root_;
    std::string program_;
    int lastId_ = 0;
    std::map<int, std::unique_ptr<os::ChildProcess>> children_;
    std::map<std::string, std::unique_ptr<SqliteDb>> databases_;
};

RelayServer::RelayServer(std::string root, std::string program) : root_(std::move(root)), program_(std::move(program)) {
    std::string error;
    listener_ = os::TcpListener::ListenLoopback(0, &error);
    if (!listener_) throw std::runtime_error("relay: cannot listen: " + error);
    token_ = RandomHex(16);
}

RelayServer::~RelayServer() { Stop(); }

void RelayServer::Start() {
    const std::string file = root_ + "/relay";
    // Written under another name and then renamed, so a reader does not find a half-written port
    // and token; mode 0600 keeps the token to the owner. A failure is thrown before the accept
    // thread starts.
    if (!os::WriteFile(file + ".tmp", std::to_string(Port()) + " " + token_ + "\n", 0600) ||
        !os::RenameFile(file + ".tmp", file))
        throw std::runtime_error("relay: cannot write " + file);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void RelayServer::Stop() {
    if (stopping_.exchange(true)) return;
    listener_->Shutdown();
    // With the accept thread gone no client can be added, so the loops below reach every one. The
    // serving threads do not take clientsLock_, which is why it can be held while they are joined.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard<std::mutex> lock(clientsLock_);
    // All connections are ended before the first join, so the sessions stop their servers side by
    // side and not in turn.
    for (auto& c : clients_) c->connection->Shutdown();
    for (auto& c : clients_)
        if (c->thread.joinable()) c->thread.join();
    clients_.clear();
    os::DeleteFile(root_ + "/relay");
}

void RelayServer::AcceptLoop() {
    while (!stopping_) {
        auto connection = listener_->Accept(-1);
        if (!connection) continue;
        std::lock_guard<std::mutex> lock(clientsLock_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        if (stopping_) break;
        if (clients_.size() >= kMaxClients) continue;  // closing the connection tells the client
        auto client = std::make_unique<Client>();
        client->connection = std::move(connection);
        Client& c = *client;
        clients_.push_back(std::move(client));
        c.thread = std::thread([this, &c] {
            Serve(c);
            c.connection->Shutdown();  // the client sees the end at once, not when the entry is reaped
            c.done = true;
        });
    }
}

void RelayServer::Serve(Client& client) {
    Session session(root_, program_);
    bool authenticated = false;
    for (;;) {
        auto body = authenticated ? ReadFrame(*client.connection, kIdleTimeoutMs, kFrameTimeoutMs, relay::kMaxFrame)
                                  : ReadFrame(*client.connection, kHelloTimeoutMs, kHelloTimeoutMs, kMaxHelloFrame);
        if (!body) return;
        auto request = relay::DecodeBody(*body);
        if (!request || request->empty()) return;
        std::vector<std::string> reply;
        if (!authenticated) {
            if ((*request)[0] != "hello" || request->size() != 2 || !SameToken((*request)[1], token_)) return;
            authenticated = true;
            reply = {"ok"};
        } else {
            try {
                reply = session.Handle(*request);
            } catch (const std::exception& e) {
                reply = {"error", e.what()};
            }
        }
        std::string frame = relay::EncodeFrame(reply);
        if (client.connection->SendAll(frame.data(), frame.size()) != os::TcpConnection::Status::Ok) return;
    }
}

}  // namespace gtquery::world

/*
 * Opens, accepts and drives IPv4 TCP sockets over Winsock. Connect and ListenLoopback make sure
 * Winsock is started before their first socket call, then hand the descriptor to an object whose
 * destructor closes it; Accept makes further connections from a listener. Connect, RecvSome and
 * Accept wait through one select helper and share its ready, timeout and error results, while
 * SendAll has no time limit. Failures to open are told as text through an optional pointer, later
 * ones as a Status or a null pointer.
 */
#include "platform/os/win32/windows_api.h"

#include "platform/tcp.h"
#include "platform/os/win32/win32_text.h"
#include "platform/os/win32/winsock_init.h"

namespace gtquery::os {

// A SOCKET is pointer-sized; on the 32-bit host it fits the descriptor field of the classes.
static_assert(sizeof(SOCKET) <= sizeof(int), "socket handles must fit the int field");

namespace {

// The step through unsigned keeps the bit pattern of a handle that the int field holds as a
// negative number.
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
int Fd(SOCKET s) { return static_cast<int>(s); }
constexpr int kNone = -1;

// Waits until the socket is readable/writable; 1 ready, 0 timeout, -1 error.
int WaitSocket(SOCKET s, bool write, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Windows reports a failed non-blocking connect in the except set, not the write set; without
    // it a refused connect would wait out the whole timeout.
    fd_set err;
    FD_ZERO(&err);
    FD_SET(s, &err);
    // 1500 ms becomes 1 s and 500000 us. A negative timeout passes no timeval below and waits
    // without limit; 0 only polls.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &err, timeoutMs < 0 ? nullptr : &tv);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Woken by the except set alone counts as an error.
    return FD_ISSET(s, &set) ? 1 : -1;
}

void SetError(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + win32::ErrorText(DWORD(code));
}

}  // namespace

std::unique_ptr<TcpConnection> TcpConnection::Connect(const std::string& host, uint16_t port, int timeoutMs,
                                                      std::string* error) {
    if (!win32::EnsureWinsock()) {
        if (error) *error = "Winsock cannot start";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string portText = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
    if (rc != 0 || !res) {
        SetError(error, "cannot resolve " + host, rc);
        return nullptr;
    }
    // Child processes do not inherit the handle; an inherited copy would keep the connection open
    // after this side closes its own.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        SetError(error, "socket", ::WSAGetLastError());
        ::freeaddrinfo(res);
        return nullptr;
    }
    // Non-blocking only while connecting, so that timeoutMs can bound the wait. Blocking mode
    // comes back before the object is made: SendAll would take WSAEWOULDBLOCK for an error.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // Only the first address the resolver returned is tried.
    rc = ::connect(s, res->ai_addr, int(res->ai_addrlen));
    ::freeaddrinfo(res);
    if (rc != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
        SetError(error, "connect to " + host + ":" + portText, ::WSAGetLastError());
        ::closesocket(s);
        return nullptr;
    }
    if (rc != 0) {
        int w = WaitSocket(s, true, timeoutMs);
        // The outcome of a connect that finished in the background is in SO_ERROR, not in
        // WSAGetLastError.
        int soerr = 0;
        int len = sizeof soerr;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
        if (w <= 0 || soerr != 0) {
            if (w == 0) {
                if (error) *error = "connect to " + host + ":" + portText + ": timed out";
            } else {
                // A failed wait may leave no code in SO_ERROR; refused is then reported.
                SetError(error, "connect to " + host + ":" + portText, soerr ? soerr : WSAECONNREFUSED);
            }
            ::closesocket(s);
            return nullptr;
        }
    }
    nonBlocking = 0;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // Small messages go out at once instead of being held back to be merged.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::unique_ptr<TcpConnection>(new TcpConnection(Fd(s)));
}

TcpConnection::~TcpConnection() {
    if (fd_ != kNone) ::closesocket(S(fd_));
}

// Loops because send may take only part of the data. After a failure some bytes may already have
// gone out, and the caller is not told how many.
TcpConnection::Status TcpConnection::SendAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // send takes an int length, so one round passes at most 1 GiB.
        int chunk = int(size > (1u << 30) ? (1u << 30) : size);
        int n = ::send(S(fd_), p, chunk, 0);
        if (n == SOCKET_ERROR) {
            int e = ::WSAGetLastError();
            return (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) ? Status::Closed : Status::Error;
        }
        p += n;
        size -= size_t(n);
    }
    return Status::Ok;
}

// Makes at most one recv, so got may be less than size. It is written only when the result is Ok.
TcpConnection::Status TcpConnection::RecvSome(void* data, size_t size, int timeoutMs, size_t& got) {
    int w = WaitSocket(S(fd_), false, timeoutMs);
    if (w == 0) return Status::Timeout;
    if (w < 0) return Status::Error;
    int chunk = int(size > (1u << 30) ? (1u << 30) : size);
    int n = ::recv(S(fd_), static_cast<char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) {
        int e = ::WSAGetLastError();
        return (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) ? Status::Closed : Status::Error;
    }
    if (n == 0) return Status::Closed;
    got = size_t(n);
    return Status::Ok;
}

void TcpConnection::Shutdown() {
    if (fd_ != kNone) ::shutdown(S(fd_), SD_BOTH);
}

std::unique_ptr<TcpListener> TcpListener::ListenLoopback(uint16_t port, std::string* error) {
    if (!win32::EnsureWinsock()) {
        if (error) *error = "Winsock cannot start";
        return nullptr;
    }
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        SetError(error, "socket", ::WSAGetLastError());
        return nullptr;
    }
    // Exclusive use, so that no other program can bind the same port beside us.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Loopback only: other machines cannot reach this port.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
        SetError(error, "listen on 127.0.0.1", ::WSAGetLastError());
        ::closesocket(s);
        return nullptr;
    }
    // Port 0 lets the system choose; the port really bound is read back for the listener.
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return std::unique_ptr<TcpListener>(new TcpListener(Fd(s), ntohs(a.sin_port)));
}

TcpListener::~TcpListener() {
    if (fd_ != kNone) ::closesocket(S(fd_));
}

// Null stands for a timeout as well as an error; the caller cannot tell them apart.
std::unique_ptr<TcpConnection> TcpListener::Accept(int timeoutMs) {
    int w = WaitSocket(S(fd_), false, timeoutMs);
    if (w <= 0) return nullptr;
    SOCKET c = ::accept(S(fd_), nullptr, nullptr);
    if (c == INVALID_SOCKET) return nullptr;
    BOOL one = TRUE;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::unique_ptr<TcpConnection>(new TcpConnection(Fd(c)));
}

// A listening socket cannot be shut down on Windows: closing it ends a blocked select with an error.
void TcpListener::Shutdown() {
    if (fd_ != kNone) {
        ::closesocket(S(fd_));
        // Keeps the destructor from closing the same number again, which may by then belong to
        // another socket.
        fd_ = kNone;
    }
}

}  // namespace gtquery::os

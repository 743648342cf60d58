/*
 * Implements the TCP connection and the loopback listener on POSIX sockets. Connect and Accept
 * both yield a blocking socket with TCP_NODELAY, owned by a TcpConnection that closes it on
 * destruction. Time limits come from polling before the blocking call, so receiving goes through
 * WaitFd first, while sending has no limit. RecvSome does one receive, and RecvExact repeats it
 * and buffers the surplus.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tcp.h"

namespace gtquery::os {

namespace {

// Waits until fd is readable/writable; 1 ready, 0 timeout, -1 error. EINTR restarts the wait.
int WaitFd(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // A hang-up or socket error also counts as ready; the call that follows reports it.
        return r == 0 ? 0 : 1;
    }
}

// Reads errno, so callers use it before close or freeaddrinfo can change it.
void SetError(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<TcpConnection> TcpConnection::Connect(const std::string& host, uint16_t port, int timeoutMs,
                                                      std::string* error) {
    addrinfo hints{};
    // Must match the AF_INET socket made below; only the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string portText = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
    if (rc != 0 || !res) {
        if (error) *error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return nullptr;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, "socket");
        ::freeaddrinfo(res);
        return nullptr;
    }
    // Non-blocking for the connect only, so that it returns at once with EINPROGRESS and WaitFd
    // can apply the timeout. The old flags are kept to switch back afterwards.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (rc < 0 && errno != EINPROGRESS) {
        SetError(error, "connect to " + host + ":" + portText);
        ::close(fd);
        return nullptr;
    }
    if (rc < 0) {
        // Writable means the attempt has finished, not that it succeeded: a refused connect is
        // ready too, and SO_ERROR tells them apart.
        int w = WaitFd(fd, POLLOUT, timeoutMs);
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (w <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0 || soerr != 0) {
            if (w == 0) {
                if (error) *error = "connect to " + host + ":" + portText + ": timed out";
            } else {
                // SetError reads errno, so the socket's own error is moved there; when poll or
                // getsockopt failed, errno already holds the reason.
                errno = soerr ? soerr : errno;
                SetError(error, "connect to " + host + ":" + portText);
            }
            ::close(fd);
            return nullptr;
        }
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Small frames leave at once instead of waiting for earlier data to be acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<TcpConnection>(new TcpConnection(fd));
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

TcpConnection::Status TcpConnection::SendAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // May take only part: after 4 of 10 bytes the loop goes on with the remaining 6.
        // MSG_NOSIGNAL turns SIGPIPE into EPIPE.
        ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return (errno == EPIPE || errno == ECONNRESET) ? Status::Closed : Status::Error;
        p += n;
        size -= size_t(n);
    }
    return Status::Ok;
}

// `got` is set only on Ok. `size` must not be 0, since a receive of 0 bytes is read as the peer's
// close.
TcpConnection::Status TcpConnection::RecvSome(void* data, size_t size, int timeoutMs, size_t& got) {
    for (;;) {
        int w = WaitFd(fd_, POLLIN, timeoutMs);
        if (w == 0) return Status::Timeout;
        if (w < 0) return Status::Error;
        ssize_t n = ::recv(fd_, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ECONNRESET ? Status::Closed : Status::Error;
        if (n == 0) return Status::Closed;
        got = size_t(n);
        return Status::Ok;
    }
}

void TcpConnection::Shutdown() {
    // The descriptor stays open until destruction, so its number cannot be reused while another
    // thread is still blocked on it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::unique_ptr<TcpListener> TcpListener::ListenLoopback(uint16_t port, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, "socket");
        return nullptr;
    }
    // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 64) < 0) {
        SetError(error, "listen on 127.0.0.1");
        ::close(fd);
        return nullptr;
    }
    // For port 0 the system has chosen one by now; reading the address back gives Port() the real
    // number.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(a.sin_port)));
}

TcpListener::~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TcpConnection> TcpListener::Accept(int timeoutMs) {
    // Without a limit the thread waits in accept itself: of several threads waiting so, the system
    // wakes one per client (a wait in poll would wake them all), and Shutdown ends every wait.
    if (timeoutMs >= 0 && WaitFd(fd_, POLLIN, timeoutMs) <= 0) return nullptr;
    // Accepted sockets do not inherit close-on-exec from the listener, so it is asked for here.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return nullptr;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<TcpConnection>(new TcpConnection(c));
}

void TcpListener::Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace gtquery::os

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/service_notify.h"

namespace gtquery::os {

bool SendServiceNotification(const std::string& address, const std::string& message) {
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    if (address.size() < 2 || address.size() >= sizeof peer.sun_path) return false;
    if (address[0] != '/' && address[0] != '@') return false;
    std::memcpy(peer.sun_path, address.data(), address.size());
    if (address[0] == '@') peer.sun_path[0] = '\0';  // an abstract name: no terminating NUL counts
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '/' ? 1 : 0));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Never waits for the manager: a notification it cannot take now is dropped, the host goes on.
    ssize_t sent = -1;
    for (int tries = 0; tries < 3; ++tries) {
        sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<sockaddr*>(&peer), length);
        if (sent >= 0 || errno != EINTR) break;
    }
    ::close(fd);
    return sent == ssize_t(message.size());
}

}  // namespace gtquery::os

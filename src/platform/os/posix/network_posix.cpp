/*
 * Finds the machine's name, an IPv4 address and a hardware address, each an empty string on
 * failure. HostIPv4 resolves the name from HostName, so its answer depends on the resolver's setup
 * and can be a loopback address.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <cstdio>

#include "platform/os/os.h"

namespace gtquery::os {

std::string HostName() {
    char buf[256] = {};
    // One byte less than the buffer keeps the final zero in place even for a cut name.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::string HostIPv4() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(HostName().c_str(), nullptr, &hints, &res) != 0 || !res) return "";
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
    ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    ::freeaddrinfo(res);
    return text;
}

std::string FirstMacAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string mac;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address at all, so the null test must come first.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", ll->sll_addr[0], ll->sll_addr[1],
                      ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        mac = buf;
        break;
    }
    ::freeifaddrs(list);
    return mac;
}

}  // namespace gtquery::os

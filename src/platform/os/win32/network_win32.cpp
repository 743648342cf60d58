/*
 * Finds the host's name, an IPv4 address and a MAC address, each returning an empty string on
 * failure. HostName and HostIPv4 start Winsock through EnsureWinsock; FirstMacAddress asks the IP
 * helper library and does without it.
 */
#include "platform/os/win32/windows_api.h"
#include <iphlpapi.h>

#include <cstdio>
#include <vector>

#include "platform/os/os.h"
#include "platform/os/win32/winsock_init.h"

namespace gtquery::os {

namespace win32 {
bool EnsureWinsock() {
    // The static is initialised once, even with several threads calling, so the result of the
    // first WSAStartup, failure included, stands for the whole process.
    static const bool ok = [] {
        WSADATA d{};
        return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    return ok;
}
}  // namespace win32

std::string HostName() {
    if (!win32::EnsureWinsock()) return "";
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::string HostIPv4() {
    if (!win32::EnsureWinsock()) return "";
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
    ULONG size = 0;
    // A call without a buffer is expected to fail with ERROR_BUFFER_OVERFLOW and report the size
    // needed for the second call.
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return "";
    std::vector<unsigned char> buf(size);
    auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data());
    if (::GetAdaptersInfo(list, &size) != NO_ERROR) return "";
    for (IP_ADAPTER_INFO* a = list; a; a = a->Next) {
        if (a->Type == MIB_IF_TYPE_LOOPBACK || a->AddressLength != 6) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a->Address[0], a->Address[1], a->Address[2],
                      a->Address[3], a->Address[4], a->Address[5]);
        return text;
    }
    return "";
}

}  // namespace gtquery::os

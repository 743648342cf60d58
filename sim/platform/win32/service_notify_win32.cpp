#include "platform/service_notify.h"

namespace gtquery::os {

// Windows services hear their manager through the service control API, not a socket.
bool SendServiceNotification(const std::string&, const std::string&) { return false; }

}  // namespace gtquery::os

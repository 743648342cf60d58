#pragma once
// The service manager's notification socket (systemd's NOTIFY_SOCKET): one datagram of
// newline-separated "KEY=value" assignments per notification.
#include <string>

namespace gtquery::os {

// Sends `message` as one datagram to the Unix datagram socket `address`: a file-system path, or an
// abstract name written with a leading '@'. False when it cannot be sent (or the platform has no
// such socket: Windows). Never blocks: a manager whose socket is full misses the notification.
bool SendServiceNotification(const std::string& address, const std::string& message);

}  // namespace gtquery::os

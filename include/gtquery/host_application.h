#pragma once
// The host's application object: what the task library needs of the host's desktop framework. Owned
// by the host, which keeps it alive while the library is loaded; the library only borrows it.
#include <cstdint>
#include <memory>
#include <string>

namespace gtquery {

using WindowHandle = uintptr_t;  // a window of the process-wide window system; 0 = none

class IHostApplication {
public:
    virtual ~IHostApplication() = default;
    virtual WindowHandle ApplicationWindow() const = 0;  // hidden application window, parent of the task window
    virtual WindowHandle MainWindow() const = 0;         // target of WM_HOST_SHAREID / WM_HOST_CONNSTR
    virtual std::string ExeName() const = 0;             // full path of the host executable (GBK)
    // Handles the pending messages of the calling thread, without waiting for more.
    virtual void ProcessMessages() = 0;
    // Takes (shared) ownership of a component (the task object, the settings dialog); freed when the
    // application ends, so what the library made outlives every call the host makes into it.
    virtual void OwnComponent(std::shared_ptr<void> component) = 0;
};

}  // namespace gtquery

#pragma once
// The host's application object: its hidden application window, its main window (which answers the
// task's connection-string requests) and the window that receives the task's notifications. On Windows
// the windows are laid out as desktop frameworks lay out a host (the hidden application window owns
// the main window, the notification window is a child of the main window) and the task library finds
// them from the notification window: it never reads this object, which is only handed over.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtquery/host_application.h"
#include "platform/os/os.h"
#include "platform/window/kxwin.h"

namespace gtquery::host {

class HostApplication final : public IHostApplication {
public:
    using NotificationSink = std::function<void(int code, const std::string& gbkText)>;

    // exeName: the path reported as the host executable's (GBK). shareId 0: the connection string is
    // answered through WM_HOST_CONNSTR, otherwise it is published in shared memory under that number.
    HostApplication(std::string exeName, std::string connectionString, uint32_t shareId, NotificationSink sink);
    ~HostApplication() override;

    WindowHandle ApplicationWindow() const override { return appWindow_->Handle(); }
    WindowHandle MainWindow() const override { return mainWindow_->Handle(); }
    std::string ExeName() const override { return exeName_; }
    void ProcessMessages() override { win::ProcessMessages(); }
    void OwnComponent(std::shared_ptr<void> component) override;

    WindowHandle NotifyWindow() const { return notifyWindow_->Handle(); }
    // False when the shared-memory block could not be created.
    bool Published() const { return shareId_ == 0 || shm_ != nullptr; }
    // Frees every owned component (on the window thread, before the windows go).
    void ReleaseComponents();

private:
    win::LResult MainWindowProc(win::MessageId msg, win::WParam wp, win::LParam lp);
    win::LResult NotifyWindowProc(win::MessageId msg, win::WParam wp, win::LParam lp);

    std::string exeName_;
    std::string connectionString_;
    uint32_t shareId_;
    NotificationSink sink_;
    std::unique_ptr<os::SharedMemory> shm_;
    std::unique_ptr<win::Window> appWindow_;
    std::unique_ptr<win::Window> mainWindow_;
    std::unique_ptr<win::Window> notifyWindow_;
    std::vector<std::shared_ptr<void>> components_;
};

}  // namespace gtquery::host

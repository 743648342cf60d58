// The host's application as the window system shows it: the layout desktop frameworks give a host
// (a hidden application window that owns the main window, the notification window being the main
// window or a child of it), the process's executable and the calling thread's message queue.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/app/application.h"
#include "platform/os/os.h"
#include "platform/window/kxwin.h"

#include "platform/os/win32/windows_api.h"  // after kxwin.h, whose names its macros would take

namespace gtquery {

namespace {

HWND H(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle W(HWND h) { return reinterpret_cast<WindowHandle>(h); }

// What the library owns and the hidden window it made: kept until the process ends. Never freed,
// so that no static destructor sends to a window whose thread is gone.
struct LibraryOwned {
    std::mutex lock;
    std::vector<std::shared_ptr<void>> components;
    WindowHandle hiddenWindow = 0;
};

LibraryOwned& Owned() {
    static LibraryOwned* owned = new LibraryOwned;
    return *owned;
}

WindowHandle OwnHiddenWindow() {
    LibraryOwned& o = Owned();
    std::lock_guard<std::mutex> g(o.lock);
    if (!win::IsWindow(o.hiddenWindow))
        o.hiddenWindow = win::CreateWindow([](win::MessageId, win::WParam, win::LParam) { return win::LResult(0); });
    return o.hiddenWindow;
}

class WindowSystemHost final : public IHostApplication {
public:
    WindowSystemHost(WindowHandle notifyWindow, const std::optional<std::string>& home) {
        HWND notify = H(notifyWindow);
        HWND main = notifyWindow && ::IsWindow(notify) ? ::GetAncestor(notify, GA_ROOT) : nullptr;
        mainWindow_ = W(main);
        HWND owner = main ? ::GetWindow(main, GW_OWNER) : nullptr;
        applicationWindow_ = owner ? W(owner) : OwnHiddenWindow();
        exeName_ = os::ExecutablePath();
        if (home && !home->empty()) exeName_ = os::IncludeTrailingPathDelimiter(*home) + os::ExtractFileName(exeName_);
    }

    WindowHandle ApplicationWindow() const override { return applicationWindow_; }
    WindowHandle MainWindow() const override { return mainWindow_; }
    std::string ExeName() const override { return exeName_; }
    void ProcessMessages() override { win::ProcessMessages(); }
    void OwnComponent(std::shared_ptr<void> component) override {
        LibraryOwned& o = Owned();
        std::lock_guard<std::mutex> g(o.lock);
        o.components.push_back(std::move(component));
    }

private:
    WindowHandle applicationWindow_ = 0;
    WindowHandle mainWindow_ = 0;
    std::string exeName_;
};

}  // namespace

IHostApplication& WindowSystemApplication(WindowHandle notifyWindow, const std::optional<std::string>& home) {
    // One per initialisation, kept: a loop thread of an earlier task may still ask its own.
    static std::mutex lock;
    static auto* made = new std::vector<std::unique_ptr<WindowSystemHost>>;
    auto host = std::make_unique<WindowSystemHost>(notifyWindow, home);
    std::lock_guard<std::mutex> g(lock);
    made->push_back(std::move(host));
    return *made->back();
}

}  // namespace gtquery

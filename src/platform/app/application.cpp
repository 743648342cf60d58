/*
 * Chooses the application object the library talks to, the adopted host's or a built-in fallback,
 * and derives file paths from its executable name.
 */
#include "platform/app/application.h"

#include <atomic>

#include "platform/os/os.h"

namespace gtquery {

namespace {

// The library's own application object: no windows, the running executable's path, nothing to process.
class DefaultApplication final : public IHostApplication {
public:
    WindowHandle ApplicationWindow() const override { return 0; }
    WindowHandle MainWindow() const override { return 0; }
    std::string ExeName() const override { return os::ExecutablePath(); }
    void ProcessMessages() override {}
    void OwnComponent(std::shared_ptr<void>) override {}
};

DefaultApplication& Default() {
    static DefaultApplication app;
    return app;
}

std::atomic<IHostApplication*> g_current{nullptr};

}  // namespace

IHostApplication& Application() {
    // Loaded once, so the null test and the dereference use the same pointer even if another
    // thread adopts meanwhile.
    IHostApplication* a = g_current.load();
    return a ? *a : Default();
}

void AdoptApplication(IHostApplication* host) { g_current.store(host); }

// Computed anew on each call, so the folder follows a later adoption.
std::string HostHomeFolder() { return os::ExtractFilePath(Application().ExeName()); }

std::string TaskSettingsFile() { return HostHomeFolder() + "gtquery.ini"; }

}  // namespace gtquery

#pragma once
// A host for the task's unit tests: an application object in a temporary home whose main window
// answers the connection-string requests like a real host.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtquery/host_application.h"
#include "gtquery/task_host.h"
#include "platform/os/os.h"
#include "platform/window/kxwin.h"

namespace gtquery::test {

class FakeApplication final : public IHostApplication {
public:
    std::string home;
    std::unique_ptr<win::Window> appWindow, mainWindow;
    std::vector<std::shared_ptr<void>> owned;

    WindowHandle ApplicationWindow() const override { return appWindow->Handle(); }
    WindowHandle MainWindow() const override { return mainWindow->Handle(); }
    std::string ExeName() const override { return home + "fakehost"; }
    void ProcessMessages() override { win::ProcessMessages(); }
    void OwnComponent(std::shared_ptr<void> c) override { owned.push_back(std::move(c)); }
};

struct FakeHost {
    FakeApplication app;
    // WM_HOST_SHAREID answer, WM_HOST_CONNSTR text; onShareId may throw to simulate a failing host.
    win::LResult shareId = 0;
    std::string connStr;
    std::function<void()> onShareId;
    int shareIdRequests = 0;

    FakeHost() {
        static int counter = 0;
        app.home = (std::filesystem::temp_directory_path() /
                    ("gtq_task_test_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++counter)))
                       .string() + "/";
        std::filesystem::create_directories(app.home);
        app.appWindow = std::make_unique<win::Window>([](win::MessageId, win::WParam, win::LParam) { return 0; });
        app.mainWindow = std::make_unique<win::Window>([this](win::MessageId msg, win::WParam, win::LParam lp) -> win::LResult {
            if (msg == WM_HOST_SHAREID) {
                ++shareIdRequests;
                if (onShareId) onShareId();
                return shareId;
            }
            if (msg == WM_HOST_CONNSTR) {
                auto* d = reinterpret_cast<RConnStrBuffer*>(lp);
                EXPECT_EQ(d->Reserved, 0);
                EXPECT_EQ(d->Size, 256);
                EXPECT_EQ(d->Buffer[0], 0);
                connStr.copy(d->Buffer, connStr.size());
                d->Buffer[connStr.size()] = 0;
            }
            return 0;
        });
    }
    ~FakeHost() {
        std::error_code ec;
        std::filesystem::remove_all(app.home, ec);
    }
};

}  // namespace gtquery::test

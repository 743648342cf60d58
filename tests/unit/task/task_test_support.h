#pragma once
// A host for the task's unit tests: an application object in a temporary home whose main window
// answers the connection-string requests like a real host.
#include <functional>
#include <string>

#include "fixtures/temp_home.h"
#include "fixtures/test_application.h"
#include "gtquery/task_host.h"
#include "platform/window/kxwin.h"

namespace gtquery::test {

struct FakeHost {
    // WM_HOST_SHAREID answer, WM_HOST_CONNSTR text; onShareId may throw to simulate a failing host.
    win::LResult shareId = 0;
    std::string connStr;
    std::function<void()> onShareId;
    int shareIdRequests = 0;

    testing::TempHome home{"gtq_task_test"};
    win::Window appWindow{[](win::MessageId, win::WParam, win::LParam) { return 0; }};
    win::Window mainWindow{[this](win::MessageId msg, win::WParam, win::LParam lp) -> win::LResult {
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
    }};
    testing::TestApplication app{home.Folder() + "fakehost"};

    FakeHost() {
        app.applicationWindow = appWindow.Handle();
        app.mainWindow = mainWindow.Handle();
        app.onProcessMessages = [] { win::ProcessMessages(); };
    }
};

}  // namespace gtquery::test

// The exports of the task library loaded into this process, with this test as the host.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/test_application.h"
#include "gtquery/task_host.h"
#include "host_world.h"
#include "platform/task_failure.h"
#include "platform/window/kxwin.h"

#ifdef _WIN32
#include "platform/os/win32/windows_api.h"
#endif

namespace gtquery::test {
namespace {

// The host: its application object and windows, the connection string it answers and the lines
// the task notifies. On Windows laid out as desktop frameworks lay out a host: the hidden application
// window owns the main window, the notification window is a child of the main window; the library
// finds them from the notification window and never reads the application object.
struct TestHost {
    explicit TestHost(const std::string& home) : app(home + "testhost") {
        app.applicationWindow = appWindow.Handle();
        app.mainWindow = mainWindow.Handle();
        app.onProcessMessages = [] { win::ProcessMessages(); };
    }

    std::string connectionString;
    bool failShareId = false;
    std::vector<std::pair<int, std::string>> lines;
    win::Window appWindow{[](win::MessageId, win::WParam, win::LParam) -> win::LResult { return 0; }};
    win::Window mainWindow{[this](win::MessageId msg, win::WParam, win::LParam lp) -> win::LResult {
        if (msg == WM_HOST_SHAREID && failShareId) throw std::runtime_error("host busy");
        if (msg == WM_HOST_CONNSTR) {
            auto* d = reinterpret_cast<RConnStrBuffer*>(lp);
            connectionString.copy(d->Buffer, size_t(d->Size) - 1);
            d->Buffer[std::min(connectionString.size(), size_t(d->Size) - 1)] = 0;
        }
        return 0;
    }};
    win::Window notify{[this](win::MessageId msg, win::WParam wp, win::LParam) -> win::LResult {
                           if (msg == WM_TASK_NOTIFY) {
                               auto* n = reinterpret_cast<RTaskNotify*>(wp);
                               lines.emplace_back(int(n->Code), n->Text);
                           }
                           return 0;
                       },
                       NotifyParent()};
    testing::TestApplication app;
#ifdef _WIN32
    // What a host of another framework hands over: memory the library must not read as its own.
    unsigned char foreignObject[64] = {};
#endif

    // The record a host hands to InitGTQueryTask for its task 1.
    RTaskHostInfo Record() {
        RTaskHostInfo info{};
        info.NotifyWindow = notify.Handle();
#ifdef _WIN32
        info.Application = foreignObject;
#else
        info.Application = &app;
#endif
        info.TaskNo = 1;
        return info;
    }
    // The components the host's object was given to own: on Windows none, since it is never read.
    static size_t OwnedPerTask() {
#ifdef _WIN32
        return 0;
#else
        return 1;
#endif
    }

private:
    WindowHandle NotifyParent() {
#ifdef _WIN32
        ::SetWindowLongPtrW(reinterpret_cast<HWND>(mainWindow.Handle()), GWLP_HWNDPARENT,
                            static_cast<LONG_PTR>(appWindow.Handle()));
        return mainWindow.Handle();
#else
        return 0;
#endif
    }
};

// The failure InitGTQueryTask raised, as the host catches it, or nothing.
std::optional<std::string> InitFailure(InitGTQueryTaskFn init, RTaskHostInfo* info) {
    return os::CallTaskExport([&] { init(info); });
}

class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        library_ = os::DynamicLibrary::Open(testing::LibraryPath("gtquery"), &error);
        ASSERT_NE(library_, nullptr) << error;
        init_ = reinterpret_cast<InitGTQueryTaskFn>(library_->Symbol("InitGTQueryTask"));
        run_ = reinterpret_cast<RunGTQueryTaskFn>(library_->Symbol("RunGTQueryTask"));
        ASSERT_TRUE(init_ && run_);
    }
    std::unique_ptr<os::DynamicLibrary> library_;
    InitGTQueryTaskFn init_ = nullptr;
    RunGTQueryTaskFn run_ = nullptr;
};

TEST_F(InProcess, InitFillsTheRecordAndARunAfterAStopOnlyStartsAndStops) {
    HostWorld w;
    TestHost host(w.Home());
    host.connectionString = w.ConnectionString();
    RTaskHostInfo info = host.Record();
    ASSERT_EQ(init_(&info), 1);
    ASSERT_NE(info.Task, nullptr);
    ASSERT_NE(info.TaskWindow, 0u);
    EXPECT_EQ(win::GetParent(info.TaskWindow), host.app.ApplicationWindow());
    EXPECT_EQ(host.app.Owned(), TestHost::OwnedPerTask());

    // A stop that arrives before the run: the run starts, then ends at once.
    EXPECT_EQ(win::SendMessage(info.TaskWindow, WM_TASK_STOP, 0, 0), 10);
    const std::vector<std::pair<int, std::string>> startStop{{8, "开始查询柜台数据"}, {8, "主线程已经停止取查询！"}};
    run_(info.Task, 0);
    EXPECT_EQ(host.lines, startStop);
    host.lines.clear();
    run_(info.Task, 0);  // again, without a new InitGTQueryTask
    EXPECT_EQ(host.lines, startStop);

    // A second initialisation makes a second task object with its own window, owned by the host.
    RTaskHostInfo second = info;
    second.Task = nullptr;
    second.TaskWindow = 0;
    ASSERT_EQ(init_(&second), 1);
    EXPECT_NE(second.Task, info.Task);
    EXPECT_NE(second.TaskWindow, info.TaskWindow);
    EXPECT_EQ(host.app.Owned(), 2 * TestHost::OwnedPerTask());
#ifdef _WIN32
    for (unsigned char byte : host.foreignObject) EXPECT_EQ(byte, 0);
#endif
}

#ifndef _WIN32
TEST_F(InProcess, AFailingConnectionStringRequestFailsInitialisationWithStep6) {
    HostWorld w;
    TestHost host(w.Home());
    host.failShareId = true;
    RTaskHostInfo info = host.Record();
    EXPECT_EQ(InitFailure(init_, &info),
              "[errorCode=6]任务初始化失败：GetConnectionString异常[errno=0][mtmainhandle=-1]:host busy");
}

TEST_F(InProcess, ATaskWindowThatCannotBeMadeFailsInitialisationWithStep3) {
    HostWorld w;
    TestHost host(w.Home());
    host.connectionString = w.ConnectionString();
    {
        win::Window gone([](win::MessageId, win::WParam, win::LParam) -> win::LResult { return 0; });
        host.app.applicationWindow = gone.Handle();  // a window no longer
    }
    RTaskHostInfo info = host.Record();
    EXPECT_EQ(InitFailure(init_, &info), "[errorCode=3]任务初始化失败：Error creating window handle.");
    EXPECT_EQ(info.TaskWindow, 0u);
    EXPECT_EQ(info.Task, nullptr);
}

// Nothing would own the task object: initialisation fails at the step that adopts the host's object
// instead of handing out a task that is already freed.
TEST_F(InProcess, ANullApplicationObjectFailsWithStep2) {
    HostWorld w;
    TestHost host(w.Home());
    host.connectionString = w.ConnectionString();
    RTaskHostInfo info = host.Record();
    info.Application = nullptr;
    EXPECT_EQ(InitFailure(init_, &info), "[errorCode=2]任务初始化失败：RTaskHostInfo.Application is null");
    EXPECT_EQ(info.Task, nullptr);
    EXPECT_EQ(info.TaskWindow, 0u);
}
#else
// A host window cannot raise into the library through the system's send: the failure stays with the
// host's failure handler, the request is answered 0 and the connection string is asked for instead.
TEST_F(InProcess, AHostWindowsFailureStaysWithTheHost) {
    HostWorld w;
    TestHost host(w.Home());
    host.connectionString = w.ConnectionString();
    host.failShareId = true;
    std::vector<std::string> reported;
    win::SetFailureHandler([&](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reported.push_back(e.what());
        }
    });
    RTaskHostInfo info = host.Record();
    EXPECT_EQ(InitFailure(init_, &info), std::nullopt);
    win::SetFailureHandler(nullptr);
    EXPECT_EQ(reported, std::vector<std::string>{"host busy"});
    ASSERT_NE(info.Task, nullptr);
    EXPECT_EQ(win::SendMessage(info.TaskWindow, WM_TASK_STOP, 0, 0), 10);
    run_(info.Task, 0);  // the connection string came through WM_HOST_CONNSTR: the run reaches the database
    EXPECT_EQ(host.lines,
              (std::vector<std::pair<int, std::string>>{{8, "开始查询柜台数据"}, {8, "主线程已经停止取查询！"}}));
}

// Whatever the host hands over at offset 8 is kept and never read; the windows come from the window
// system: the main window is the notification window's top-level window, the application window its
// owner, or a hidden window of the library's own where it has none.
TEST_F(InProcess, AnyApplicationObjectIsOnlyHandedOver) {
    HostWorld w;
    TestHost host(w.Home());
    host.connectionString = w.ConnectionString();
    const uintptr_t objects[] = {0, 1, uintptr_t(host.mainWindow.Handle()), uintptr_t(&host.lines)};
    for (uintptr_t object : objects) {
        RTaskHostInfo info = host.Record();
        info.Application = reinterpret_cast<void*>(object);
        ASSERT_EQ(InitFailure(init_, &info), std::nullopt) << object;
        EXPECT_EQ(info.Application, reinterpret_cast<void*>(object));
        EXPECT_EQ(win::GetParent(info.TaskWindow), host.appWindow.Handle()) << object;
    }
    // A host whose notification window is its main window, without an owner.
    win::Window lone([&](win::MessageId msg, win::WParam, win::LParam lp) -> win::LResult {
        if (msg == WM_HOST_CONNSTR) {
            auto* d = reinterpret_cast<RConnStrBuffer*>(lp);
            d->Buffer[host.connectionString.copy(d->Buffer, size_t(d->Size) - 1)] = 0;
        }
        return 0;
    });
    RTaskHostInfo info = host.Record();
    info.NotifyWindow = lone.Handle();
    ASSERT_EQ(InitFailure(init_, &info), std::nullopt);
    const WindowHandle hidden = win::GetParent(info.TaskWindow);
    EXPECT_TRUE(win::IsWindow(hidden));
    EXPECT_NE(hidden, lone.Handle());
    EXPECT_FALSE(::IsWindowVisible(reinterpret_cast<HWND>(hidden)));
    EXPECT_EQ(win::GetParent(hidden), 0u);
}
#endif

TEST_F(InProcess, ANullRecordFailsWithStep1) {
    EXPECT_EQ(InitFailure(init_, nullptr), "[errorCode=1]任务初始化失败：RTaskHostInfo is null");
}

}  // namespace
}  // namespace gtquery::test

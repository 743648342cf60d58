// The exports of the task library loaded into this process, with this test as the host.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/test_application.h"
#include "gtquery/task_host.h"
#include "host_world.h"
#include "platform/window/kxwin.h"

namespace gtquery::test {
namespace {

// The host: its application object and windows, the connection string it answers and the lines
// the task notifies.
struct TestHost {
    explicit TestHost(const std::string& home) : app(home + "testhost") {
        app.applicationWindow = appWindow.Handle();
        app.mainWindow = mainWindow.Handle();
        app.onProcessMessages = [] { win::ProcessMessages(); };
    }

    std::string connectionString;
    bool failShareId = false;
    std::vector<std::pair<int, std::string>> lines;
    win::Window notify{[this](win::MessageId msg, win::WParam wp, win::LParam) -> win::LResult {
        if (msg == WM_TASK_NOTIFY) {
            auto* n = reinterpret_cast<RTaskNotify*>(wp);
            lines.emplace_back(int(n->Code), n->Text);
        }
        return 0;
    }};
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
    testing::TestApplication app;

    // The record a host hands to InitGTQueryTask for its task 1.
    RTaskHostInfo Record() {
        RTaskHostInfo info{};
        info.NotifyWindow = notify.Handle();
        info.Application = &app;
        info.TaskNo = 1;
        return info;
    }
};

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
    EXPECT_EQ(host.app.Owned(), 1u);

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
    EXPECT_EQ(host.app.Owned(), 2u);
}

TEST_F(InProcess, AFailingConnectionStringRequestFailsInitialisationWithStep6) {
    HostWorld w;
    TestHost host(w.Home());
    host.failShareId = true;
    RTaskHostInfo info = host.Record();
    try {
        init_(&info);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "[errorCode=6]任务初始化失败：GetConnectionString异常[errno=0][mtmainhandle=-1]:host busy");
    }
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
    try {
        init_(&info);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "[errorCode=3]任务初始化失败：Error creating window handle.");
    }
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
    try {
        init_(&info);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "[errorCode=2]任务初始化失败：RTaskHostInfo.Application is null");
    }
    EXPECT_EQ(info.Task, nullptr);
    EXPECT_EQ(info.TaskWindow, 0u);
}

TEST_F(InProcess, ANullRecordFailsWithStep1) {
    try {
        init_(nullptr);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "[errorCode=1]任务初始化失败：RTaskHostInfo is null");
    }
}

}  // namespace
}  // namespace gtquery::test

#pragma once
// The task object: a hidden child window of the host's application window that receives the host's
// stop and settings messages, and the state the scan loop works on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gtquery/host_application.h"
#include "gtquery/task_host.h"
#include "platform/window/kxwin.h"
#include "task/settings/gtquery_config.h"
#include "task/settings_dialog_host.h"

namespace gtquery {

// Made by InitGTQueryTask and owned by the host's application object. Its window's messages arrive on
// the thread that created the window; the scan loop runs on the thread the host gave the task: once
// the loop runs, only Stopped is shared between the two.
class TGTQueryTask {
public:
    // Clears Stopped, sets PassNo to 1, remembers the application's hidden window as the parent of the
    // task window and creates the task log unless one exists.
    explicit TGTQueryTask(IHostApplication& owner);
    ~TGTQueryTask();
    TGTQueryTask(const TGTQueryTask&) = delete;
    TGTQueryTask& operator=(const TGTQueryTask&) = delete;

    // The task window, created on the calling thread (which then owns it) when it does not exist yet.
    // Fails "Error creating window handle." (and keeps no window): a task the host cannot reach by
    // message could never be stopped.
    win::WindowHandle HandleNeeded();
    // 0 while there is no window.
    win::WindowHandle Handle() const;

    // The host's record, not owned, set before the loop starts: the host keeps it alive for the task's life.
    RTaskHostInfo* HostInfo = nullptr;
    // Written by the window thread, polled by the loop thread; a stale read delays the stop by one check.
    std::atomic<bool> Stopped{false};
    // How many stop messages arrived: a second one during a pass ends its closing steps sooner.
    std::atomic<int> StopRequests{0};
    // The loop thread's own: made and freed by RunTaskLoop.
    std::unique_ptr<RGTQueryConfig> Config;
    int32_t PassNo = 1;

    // Called by the loop around each pass, on its thread. A settings request handled on that thread in
    // between (the pass delivers the thread's messages) waits: PassEnded posts it again, so the
    // dialog opens in the loop's next wait, never inside a pass.
    void PassBegins();
    void PassEnded();

    // The settings dialog the WM_TASK_CONFIG handler creates; production makes the terminal dialog.
    // Process-wide and locked: any thread may set it.
    static void SetSettingsDialogFactory(SettingsDialogFactory factory);

private:
    win::LResult WndProc(win::MessageId msg, win::WParam wp, win::LParam lp);
    win::LResult OnTaskStop();
    win::LResult OnTaskConfig(win::WParam wp, win::LParam lp);

    // The window thread's own (parentWindow_ is constant after construction).
    win::WindowHandle parentWindow_;
    std::unique_ptr<win::Window> window_;
    std::shared_ptr<ISettingsDialog> dialog_;  // the dialog that shows, so that a stop can cancel it
    // The loop's thread while it runs a pass (none otherwise), and the parent of a settings request
    // that waits for the pass to end. Both touched only by the loop's thread but for the id.
    std::atomic<std::thread::id> passThread_{};
    std::optional<win::LParam> deferredConfig_;
};

// Sends one notification to the host window named in the record and waits for the send to return
// (`text` need only live for the call). Nothing happens for a null record.
void NotifyHost(RTaskHostInfo* hostInfo, int code, const std::string& text);

}  // namespace gtquery

#include "task/gtquery_task.h"

#include <mutex>
#include <new>
#include <utility>

#include "common/failure.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#if defined(_WIN32)
#include "platform/os/win32/windows_api.h"
#endif

namespace gtquery {

namespace {

struct DialogFactoryHolder {
    std::mutex lock;
    SettingsDialogFactory factory;
};

DialogFactoryHolder& DialogFactory() {
    static DialogFactoryHolder holder;
    return holder;
}

std::unique_ptr<ISettingsDialog> MakeDialog() {
    SettingsDialogFactory factory;
    {
        std::lock_guard<std::mutex> g(DialogFactory().lock);
        factory = DialogFactory().factory;
    }
    return factory ? factory() : CreateSettingsDialog();
}

// Enables the dialog's parent window again however the dialog ends.
class ReenableOnExit {
public:
    explicit ReenableOnExit(win::WindowHandle window) : window_(window) {}
    ~ReenableOnExit() {
        if (window_) win::EnableWindow(window_, true);
    }
    ReenableOnExit(const ReenableOnExit&) = delete;
    ReenableOnExit& operator=(const ReenableOnExit&) = delete;

private:
    win::WindowHandle window_;
};

}  // namespace

TGTQueryTask::TGTQueryTask(IHostApplication& owner) : parentWindow_(owner.ApplicationWindow()) {
    Stopped = false;
    PassNo = 1;
    CreateGTQueryTaskLog();  // Logs/GTQuery/ of the host folder, in the platform's separators
}

TGTQueryTask::~TGTQueryTask() = default;

void TGTQueryTask::SetSettingsDialogFactory(SettingsDialogFactory factory) {
    std::lock_guard<std::mutex> g(DialogFactory().lock);
    DialogFactory().factory = std::move(factory);
}

win::WindowHandle TGTQueryTask::HandleNeeded() {
    if (!window_)
        window_ = std::make_unique<win::Window>(
            [this](win::MessageId msg, win::WParam wp, win::LParam lp) { return WndProc(msg, wp, lp); }, parentWindow_);
    if (!window_->Handle()) {
        // A task without its window could never be stopped or configured by the host.
        window_.reset();
        throw Failure("Error creating window handle.");
    }
    return window_->Handle();
}

win::WindowHandle TGTQueryTask::Handle() const { return window_ ? window_->Handle() : 0; }

win::LResult TGTQueryTask::WndProc(win::MessageId msg, win::WParam wp, win::LParam lp) {
    switch (msg) {
        case WM_TASK_STOP: return OnTaskStop();
        case WM_TASK_CONFIG: return OnTaskConfig(wp, lp);
        default: return 0;
    }
}

win::LResult TGTQueryTask::OnTaskStop() {
    ++StopRequests;
    Stopped = true;
    // A dialog left open would keep the host's window thread in its modal loop after the task ended.
    if (std::shared_ptr<ISettingsDialog> dialog = dialog_) dialog->Cancel();
    return kTaskStopAnswer;
}

win::LResult TGTQueryTask::OnTaskConfig(win::WParam wp, win::LParam lp) {
    if (wp != kConfigShowNow) {
        // The host's send returns at once; the dialog opens when the posted copy is handled.
        win::PostMessage(Handle(), WM_TASK_CONFIG, kConfigShowNow, lp);
        return 1;
    }
    // Handled inside a pass on the loop's own thread: the modal dialog would hold the pass (and perhaps
    // outlive its lease) while it waits for the operator.
    if (passThread_.load() == std::this_thread::get_id()) {
        deferredConfig_ = lp;
        return 0;
    }
    // A request while the dialog shows finds it (and fails to show it a second time); only the request
    // that created it frees it, so that a stop can still reach the dialog that shows.
    const bool created = !dialog_;
    if (created) dialog_ = MakeDialog();
    std::shared_ptr<ISettingsDialog> dialog = dialog_;
    struct Forget {
        std::shared_ptr<ISettingsDialog>& member;
        bool created;
        ~Forget() {
            if (created) member.reset();
        }
    } forget{dialog_, created};
    const win::WindowHandle parent = lp > 1 ? win::WindowHandle(lp) : 0;
    dialog->SetParentWindow(parent);
    ReenableOnExit reenable(parent);
    if (parent) win::EnableWindow(parent, false);
    dialog->ShowModal();
    return 0;
}

void TGTQueryTask::PassBegins() { passThread_ = std::this_thread::get_id(); }

void TGTQueryTask::PassEnded() {
    passThread_ = std::thread::id();
    if (!deferredConfig_) return;
    const win::LParam parent = *deferredConfig_;
    deferredConfig_.reset();
    if (Handle()) win::PostMessage(Handle(), WM_TASK_CONFIG, kConfigShowNow, parent);
}

namespace {

#if defined(_WIN32)
// From the process heap, which every module of the process shares whatever its run time: a host
// may look at the block it is handed (HeapSize answers its 524 bytes).
struct FreeNotifyBlock {
    void operator()(RTaskNotify* block) const { ::HeapFree(::GetProcessHeap(), 0, block); }
};
using NotifyBlock = std::unique_ptr<RTaskNotify, FreeNotifyBlock>;
NotifyBlock AllocateNotifyBlock() {
    void* memory = ::HeapAlloc(::GetProcessHeap(), 0, sizeof(RTaskNotify));
    if (!memory) throw std::bad_alloc();
    return NotifyBlock(static_cast<RTaskNotify*>(memory));
}
#else
using NotifyBlock = std::unique_ptr<RTaskNotify>;
NotifyBlock AllocateNotifyBlock() { return std::make_unique<RTaskNotify>(); }
#endif

}  // namespace

void NotifyHost(RTaskHostInfo* hostInfo, int code, const std::string& text) {
    if (!hostInfo) return;
    NotifyBlock block = AllocateNotifyBlock();  // only the first three fields are written
    block->HostInfo = hostInfo;
    block->Code = code;
    block->Text = text.c_str();
    // The host's window: the system's own send, also from a loop on a worker thread.
    win::SendContractMessage(hostInfo->NotifyWindow, WM_TASK_NOTIFY, reinterpret_cast<win::WParam>(block.get()), 1);
}

}  // namespace gtquery

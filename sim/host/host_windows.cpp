#include "host_windows.h"

#include <cstring>

#include "gtquery/task_host.h"
#if defined(_WIN32)
#include "platform/os/win32/windows_api.h"
#endif

namespace gtquery::host {

HostApplication::HostApplication(std::string exeName, std::string connectionString, uint32_t shareId,
                                 NotificationSink sink)
    : exeName_(std::move(exeName)),
      connectionString_(std::move(connectionString)),
      shareId_(shareId),
      sink_(std::move(sink)) {
    if (shareId_ != 0) {
        shm_ = os::SharedMemory::Create(kConnStrShareMemName + std::to_string(shareId_), kConnStrViewSize);
        if (shm_) {
            std::memset(shm_->data(), 0, shm_->size());
            std::memcpy(shm_->data(), connectionString_.data(),
                        connectionString_.size() < shm_->size() - 1 ? connectionString_.size() : shm_->size() - 1);
        }
    }
    appWindow_ =
        std::make_unique<win::Window>([](win::MessageId, win::WParam, win::LParam) { return win::LResult(0); });
    mainWindow_ = std::make_unique<win::Window>(
        [this](win::MessageId msg, win::WParam wp, win::LParam lp) { return MainWindowProc(msg, wp, lp); });
#if defined(_WIN32)
    // A top-level window's "parent" slot is its owner.
    ::SetWindowLongPtrW(reinterpret_cast<HWND>(mainWindow_->Handle()), GWLP_HWNDPARENT,
                        static_cast<LONG_PTR>(appWindow_->Handle()));
    const WindowHandle notifyParent = mainWindow_->Handle();
#else
    const WindowHandle notifyParent = 0;
#endif
    notifyWindow_ = std::make_unique<win::Window>(
        [this](win::MessageId msg, win::WParam wp, win::LParam lp) { return NotifyWindowProc(msg, wp, lp); },
        notifyParent);
}

HostApplication::~HostApplication() { ReleaseComponents(); }

void HostApplication::OwnComponent(std::shared_ptr<void> component) { components_.push_back(std::move(component)); }

void HostApplication::ReleaseComponents() {
    while (!components_.empty()) components_.pop_back();  // the newest first
}

win::LResult HostApplication::MainWindowProc(win::MessageId msg, win::WParam, win::LParam lp) {
    switch (msg) {
        // Zero tells the asker that there is no block to open.
        case WM_HOST_SHAREID: return shm_ ? win::LResult(shareId_) : 0;
        case WM_HOST_CONNSTR: {
            auto* d = reinterpret_cast<RConnStrBuffer*>(lp);
            if (!d || !d->Buffer || d->Size <= 0) return 0;
            // One byte is kept for the terminator: with Size 5, four bytes of the string and a
            // zero are written.
            const size_t room = size_t(d->Size) - 1;
            const size_t n = connectionString_.size() < room ? connectionString_.size() : room;
            std::memcpy(d->Buffer, connectionString_.data(), n);
            d->Buffer[n] = 0;
            return 0;
        }
        default: return 0;
    }
}

win::LResult HostApplication::NotifyWindowProc(win::MessageId msg, win::WParam wp, win::LParam) {
    if (msg != WM_TASK_NOTIFY || wp == 0) return 0;
    const auto* n = reinterpret_cast<const RTaskNotify*>(wp);
    // A null text reaches the sink as an empty string.
    if (sink_) sink_(int(n->Code), n->Text ? n->Text : "");
    return 0;
}

}  // namespace gtquery::host

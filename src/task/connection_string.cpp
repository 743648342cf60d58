#include "task/connection_string.h"

#include <cstring>
#include <memory>

#include "common/failure.h"
#include "gtquery/task_host.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "platform/window/kxwin.h"

namespace gtquery {

void GetConnectionString(std::string& connectionString) {
    int step = 0;
    int64_t shareId = -1;
    try {
        const win::WindowHandle mainWindow = Application().MainWindow();
        shareId = win::SendContractMessage(mainWindow, WM_HOST_SHAREID, 0, 0);
        if (shareId != 0) {
            step = 6;
            bool opened = false;
            auto view =
                os::SharedMemory::Open(kConnStrShareMemName + std::to_string(shareId), kConnStrViewSize, &opened);
            step = 7;
            if (!opened) return;  // no block published under that number: not a failure
            step = 8;
            step = 9;
            if (!view) throw Failure("ConnectionString is null");
            const char* data = view->data();
            const size_t limit = view->size() < kConnStrViewSize ? view->size() : kConnStrViewSize;
            const void* nul = std::memchr(data, 0, limit);
            connectionString.assign(data, nul ? static_cast<const char*>(nul) - data : limit);
        } else {
            step = 3;
            auto buffer = std::make_unique<char[]>(kConnStrBufferSize);
            step = 4;
            buffer[0] = 0;
            step = 5;
            RConnStrBuffer descriptor{0, kConnStrBufferSize, buffer.get()};
            step = 6;
            win::SendContractMessage(mainWindow, WM_HOST_CONNSTR, 0, reinterpret_cast<win::LParam>(&descriptor));
            step = 7;
            // A host that fills the whole buffer without a terminator is read no further than the buffer.
            buffer[kConnStrBufferSize - 1] = 0;
            connectionString = buffer.get();
            step = 8;
            buffer.reset();
            step = 9;
        }
    } catch (...) {
        throw Failure("GetConnectionString异常[errno=" + std::to_string(step) +
                      "][mtmainhandle=" + std::to_string(shareId) + "]:" + FailureMessage(std::current_exception()));
    }
}

}  // namespace gtquery

#pragma once
// A fresh host home folder for a test: the library's application object reports an executable in it.
#include <cstdlib>
#include <string>

#include "gtquery/host_application.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery::testing {

class TempHome : public IHostApplication {
public:
    TempHome() {
        char tmpl[] = "/tmp/gtq_gateway_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        folder_ = std::string(dir ? dir : "/tmp") + "/";
        AdoptApplication(this);
    }
    ~TempHome() override {
        AdoptApplication(nullptr);
        std::string cmd = "rm -rf '" + folder_ + "'";
        (void)std::system(cmd.c_str());
    }
    const std::string& Folder() const { return folder_; }
    WindowHandle ApplicationWindow() const override { return 0; }
    WindowHandle MainWindow() const override { return 0; }
    std::string ExeName() const override { return folder_ + "gtquery-host"; }
    void ProcessMessages() override {}
    void OwnComponent(std::shared_ptr<void>) override {}

private:
    std::string folder_;
};

}  // namespace gtquery::testing

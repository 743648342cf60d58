#pragma once
// A fresh host home folder for a test: the library's application object reports an executable in it.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "gtquery/host_application.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery::testing {

class TempHome : public IHostApplication {
public:
    TempHome() {
        std::random_device rd;
        const std::string prefix = "gtq_gateway_" + std::to_string(os::CurrentProcessId()) + "_";
        // A name nobody else holds: create_directory reports false for one that already exists.
        do {
            path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
        } while (!std::filesystem::create_directory(path_));
        folder_ = path_.string() + "/";
        AdoptApplication(this);
    }
    ~TempHome() override {
        AdoptApplication(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Folder() const { return folder_; }
    WindowHandle ApplicationWindow() const override { return 0; }
    WindowHandle MainWindow() const override { return 0; }
    std::string ExeName() const override { return folder_ + "gtquery-host"; }
    void ProcessMessages() override {}
    void OwnComponent(std::shared_ptr<void>) override {}

private:
    std::filesystem::path path_;
    std::string folder_;
};

}  // namespace gtquery::testing

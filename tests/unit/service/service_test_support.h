#pragma once
// Temporary folders, a host application whose home is such a folder, and a per-user settings file.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/failure.h"
#include "gtquery/host_application.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery::test {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("gtq-service-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path() const { return path_.string() + "/"; }
    void Write(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
};

// A host living in a folder: its home is where the task's settings file is looked for.
class FolderHost : public IHostApplication {
public:
    explicit FolderHost(std::string exe) : exe_(std::move(exe)) { AdoptApplication(this); }
    ~FolderHost() override { AdoptApplication(nullptr); }
    WindowHandle ApplicationWindow() const override { return 0; }
    WindowHandle MainWindow() const override { return 0; }
    std::string ExeName() const override { return exe_; }
    void ProcessMessages() override {}
    void OwnComponent(std::shared_ptr<void>) override {}

private:
    std::string exe_;
};

// The per-user switch "DisableEncrypt" of [Login] for the life of the object. A per-user file is
// pointed at the folder; where the settings are the system's own (the Windows registry) the user's
// value is put back at the end.
class UserSettings {
public:
    explicit UserSettings(const TempFolder& folder) {
        old_ = os::GetEnv("XDG_CONFIG_HOME");
        os::SetEnv("XDG_CONFIG_HOME", folder.Path() + "config");
        saved_ = os::ReadUserSetting("Login", "DisableEncrypt");
    }
    ~UserSettings() {
        os::WriteUserSetting("Login", "DisableEncrypt", saved_);
        os::SetEnv("XDG_CONFIG_HOME", old_ ? *old_ : std::string());
    }
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;
    void SetDisableEncrypt(const std::string& value) const {
        if (!os::WriteUserSetting("Login", "DisableEncrypt", value)) throw Failure("cannot write the per-user setting");
    }
    void Remove() const {
        if (!os::WriteUserSetting("Login", "DisableEncrypt", std::nullopt))
            throw Failure("cannot remove the per-user setting");
    }

private:
    std::optional<std::string> old_;
    std::optional<std::string> saved_;
};

template <class F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.message();
    }
    return "(no failure)";
}

}  // namespace gtquery::test

#pragma once
// Temporary folders, a host application whose home is such a folder (the suite's fixtures), and a
// per-user settings file.
#include <optional>
#include <string>

#include "common/failure.h"
#include "fixtures/temp_home.h"
#include "fixtures/test_application.h"
#include "platform/os/os.h"

namespace gtquery::test {

using testing::TempHome;

// The per-user switch "DisableEncrypt" of [Login] for the life of the object. A per-user file is
// pointed at the folder; where the settings are the system's own (the Windows registry) the user's
// value is put back at the end.
class UserSettings {
public:
    explicit UserSettings(const TempHome& folder) {
        old_ = os::GetEnv("XDG_CONFIG_HOME");
        os::SetEnv("XDG_CONFIG_HOME", folder.Path("config"));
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

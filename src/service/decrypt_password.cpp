/*
 * Decides on each call whether a stored password is decrypted, and loads the cipher settings when
 * the caller gives none. ShouldDecrypt weighs the mode against the per-user switch; if it says no,
 * the stored text goes back as it is, otherwise DecryptStoredPassword does the work.
 */
#include "service/decrypt_password.h"

#include "crypto/stored_password.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/secrets_file.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

bool ShouldDecrypt(uint8_t mode) {
    // The switch is read on every call, whatever the mode.
    const bool enabled = IsEncryptionEnabled();
    return mode == 1 || (mode == 2 && enabled);
}

}  // namespace

bool IsEncryptionEnabled() {
    const std::optional<std::string> value = os::ReadUserSetting("Login", "DisableEncrypt");
    return !(value && *value == "Yes");
}

CipherSettings LoadCipherSettings(const std::string& path) {
    const os::IniFile ini = os::ReadSecretsFile(path);
    CipherSettings s;
    s.source = path;
    auto read = [&](const char* key) -> std::optional<std::string> {
        // An absent key stays nullopt and raises nothing here. The values are checked when
        // CipherBaseKey or a mask getter fetches them, so a bad setting matters only to a call
        // that uses it.
        if (!ini.HasKey(kCipherSection, key)) return std::nullopt;
        return ini.ReadString(kCipherSection, key, "");
    };
    for (size_t i = 0; i < s.baseKeys.size(); ++i) s.baseKeys[i] = read(kCipherBaseKeyNames[i]);
    s.keyInputMask = read(kCipherKeyInputMaskName);
    s.keyOutputMask = read(kCipherKeyOutputMaskName);
    return s;
}

std::string DecryptPassword(int32_t keyType, const std::string& keyText, const std::string& stored, uint8_t mode,
                            const CipherSettings& settings) {
    if (!ShouldDecrypt(mode)) return stored;
    return DecryptStoredPassword(keyType, keyText, stored, settings);
}

std::string DecryptPassword(int32_t keyType, const std::string& keyText, const std::string& stored, uint8_t mode) {
    // Asked before the settings are loaded, so a call that needs no decryption does not depend on
    // the settings file.
    if (!ShouldDecrypt(mode)) return stored;
    return DecryptStoredPassword(keyType, keyText, stored, LoadCipherSettings(TaskSettingsFile()));
}

}  // namespace gtquery

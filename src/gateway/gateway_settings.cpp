/*
 * Holds the gateway signature settings and the signature seed, one of each per process. The first
 * request for the settings reads the three texts from the settings file, has
 * MakeGatewaySignatureSettings check them and keeps the result. The seed is worked out from them
 * and the process id when first asked for. One lock guards both slots, and a seed once stored does
 * not follow a later change of settings.
 */
#include "gateway/gateway_settings.h"

#include <mutex>
#include <optional>

#include "common/failure.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/secrets_file.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

// Read once per process; the lock only makes the first read safe should two threads race to it.
std::mutex& SlotLock() {
    // Being local to the function, the mutex is built on first use, so it does not depend on the
    // start-up order of other files.
    static std::mutex m;
    return m;
}

std::optional<GatewaySignatureSettings>& SettingsSlot() {
    static std::optional<GatewaySignatureSettings> s;
    return s;
}

std::optional<uint32_t>& SeedSlot() {
    static std::optional<uint32_t> s;
    return s;
}

}  // namespace

GatewaySignatureSettings LoadGatewaySignatureSettings(const std::string& path) {
    const os::IniFile ini = os::ReadSecretsFile(path);
    if (!ini.exists()) throw Failure("找不到网关签名设置文件" + path);
    auto read = [&](const char* key) {
        // ReadString would return the same empty text for a missing key as for an empty value, so
        // presence is tested separately; empty values are refused later by the validation.
        if (!ini.HasKey(kGatewaySettingsSection, key))
            throw Failure("网关签名设置缺失：" + path + " [" + kGatewaySettingsSection + "] " + key);
        return ini.ReadString(kGatewaySettingsSection, key, "");
    };
    std::string multiplier = read(kGatewaySeedMultiplierKey);
    std::string increment = read(kGatewaySeedIncrementKey);
    std::string table = read(kGatewayDigitTableKey);
    return MakeGatewaySignatureSettings(multiplier, increment, table, path);
}

const GatewaySignatureSettings& ProcessGatewaySignatureSettings() {
    std::lock_guard<std::mutex> lock(SlotLock());
    auto& slot = SettingsSlot();
    if (!slot) slot = LoadGatewaySignatureSettings(TaskSettingsFile());
    return *slot;
}

void SetProcessGatewaySignatureSettings(const GatewaySignatureSettings& settings) {
    std::lock_guard<std::mutex> lock(SlotLock());
    SettingsSlot() = settings;
}

uint32_t ProcessGatewaySeed() {
    // The settings must be fetched before the lock is taken: that call takes the same
    // non-recursive mutex, and the reverse order would deadlock. They are therefore needed even
    // when the seed is already fixed.
    const GatewaySignatureSettings& settings = ProcessGatewaySignatureSettings();
    std::lock_guard<std::mutex> lock(SlotLock());
    auto& slot = SeedSlot();
    if (!slot) slot = ComputeGatewaySeed(os::CurrentProcessId(), settings);
    return *slot;
}

void SetProcessGatewaySeed(uint32_t seed) {
    std::lock_guard<std::mutex> lock(SlotLock());
    SeedSlot() = seed;
}

}  // namespace gtquery

#include "gateway/gateway_settings.h"

#include "common/failure.h"
#include "gateway/gateway_env.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/secrets_file.h"
#include "platform/os/os.h"

namespace gtquery {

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

TGatewaySettings::TGatewaySettings(const GatewaySignatureSettings& signature, uint32_t seed,
                                   const TQueryGateSettings& trace)
    : signature_(signature), seed_(seed), trace_(trace) {}

const GatewaySignatureSettings& TGatewaySettings::Signature() {
    MutexLock lock(lock_);
    if (!signature_) signature_ = LoadGatewaySignatureSettings(TaskSettingsFile());
    return *signature_;
}

uint32_t TGatewaySettings::Seed() {
    const GatewaySignatureSettings& settings = Signature();
    MutexLock lock(lock_);
    if (!seed_) seed_ = ComputeGatewaySeed(os::CurrentProcessId(), settings);
    return *seed_;
}

const TQueryGateSettings& TGatewaySettings::Trace() {
    MutexLock lock(lock_);
    if (!trace_) trace_ = ReadQueryGateSettings(os::IncludeTrailingPathDelimiter(os::CurrentDirectory()) + "trade.ini");
    return *trace_;
}

}  // namespace gtquery

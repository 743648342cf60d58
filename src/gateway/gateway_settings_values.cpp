/*
 * Turns the three setting texts into a checked GatewaySignatureSettings, stopping at the first bad
 * one with a message that names section, key and source.
 */
#include "common/convert.h"
#include "common/failure.h"
#include "gateway/gateway_settings.h"

namespace gtquery {

namespace {

uint32_t ReadUnsigned(const std::string& text, const char* key, const std::string& source) {
    auto v = TryStrToInt64(text);
    // Parsing in 64 bits lets a number that is too large be seen and refused, not wrapped:
    // 4294967295 passes, 4294967296 fails.
    if (text.empty() || !v || *v < 0 || *v > 0xFFFFFFFFLL)
        throw Failure("网关签名设置[" + std::string(kGatewaySettingsSection) + "]" + key +
                      "缺失或不是0到4294967295的整数(" + source + ")");
    return static_cast<uint32_t>(*v);
}

}  // namespace

GatewaySignatureSettings MakeGatewaySignatureSettings(const std::string& multiplierText,
                                                      const std::string& incrementText, const std::string& digitTable,
                                                      const std::string& source) {
    GatewaySignatureSettings s;
    s.SeedMultiplier = ReadUnsigned(multiplierText, kGatewaySeedMultiplierKey, source);
    s.SeedIncrement = ReadUnsigned(incrementText, kGatewaySeedIncrementKey, source);
    // The size counts bytes, not characters, because GatewaySignatureKey takes one byte for each
    // digit 0 to 9.
    if (digitTable.size() != 10)
        throw Failure("网关签名设置[" + std::string(kGatewaySettingsSection) + "]" + kGatewayDigitTableKey +
                      "缺失或不是10个字节(" + source + ")");
    s.DigitTable = digitTable;
    return s;
}

}  // namespace gtquery

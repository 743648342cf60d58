/*
 * Turns the hex text of the cipher settings into fixed-size byte arrays and converts between bytes
 * and hex. The base key and mask getters share one path: SettingBytes refuses missing or empty
 * text, decodes the rest with HexBytes and checks the size, so a caller gets either a complete
 * array or a Failure naming the setting and its file.
 */
#include "service/cipher_settings.h"

#include "common/failure.h"

namespace gtquery {
namespace {

// Gives -1 for a non-digit, so that HexBytes can tell it from the valid value 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string SettingName(const char* name) { return std::string("[") + kCipherSection + "]" + name; }

// The bytes of one setting; the value itself never enters a message.
template <size_t N>
std::array<uint8_t, N> SettingBytes(const std::optional<std::string>& text, const char* name, const std::string& source,
                                    bool printable) {
    if (!text || text->empty())
        throw Failure("缺少密码解密设置" + SettingName(name) + "，文件：" + source);
    const std::optional<std::string> bytes = HexBytes(*text);
    bool ok = bytes && bytes->size() == N;
    // Works whether char is signed or not: a byte of 0x80 or above is either negative and fails
    // the lower bound, or fails the upper one.
    if (ok && printable)
        for (char c : *bytes) ok = ok && c >= 0x20 && c <= 0x7E;
    if (!ok)
        throw Failure("密码解密设置" + SettingName(name) + "格式错误（应为" + std::to_string(2 * N) + "位十六进制数字" +
                      (printable ? "，每字节为可打印ASCII字符" : "") + "），文件：" + source);
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>((*bytes)[i]);
    return out;
}

}  // namespace

std::array<uint8_t, kCipherBaseKeyLength> CipherBaseKey(const CipherSettings& settings, int32_t keyType) {
    // Checked before the subtraction: types 1 to 4 become indexes 0 to 3, while type 0 would wrap
    // to a huge index.
    if (keyType < 1 || keyType > 4) throw Failure("密钥类型错误");
    const size_t i = static_cast<size_t>(keyType - 1);
    return SettingBytes<kCipherBaseKeyLength>(settings.baseKeys[i], kCipherBaseKeyNames[i], settings.source, true);
}

std::array<uint8_t, kCipherMaskLength> CipherKeyInputMask(const CipherSettings& settings) {
    return SettingBytes<kCipherMaskLength>(settings.keyInputMask, kCipherKeyInputMaskName, settings.source, false);
}

std::array<uint8_t, kCipherMaskLength> CipherKeyOutputMask(const CipherSettings& settings) {
    return SettingBytes<kCipherMaskLength>(settings.keyOutputMask, kCipherKeyOutputMaskName, settings.source, false);
}

std::string HexText(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 0x0F];
    }
    return s;
}

// An odd length or any non-hex character, blanks included, gives nullopt; an empty text gives an
// empty result. For "4a" the digits are 4 and 10, joined to 0x4A.
std::optional<std::string> HexBytes(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigit(hex[2 * i]);
        const int lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

}  // namespace gtquery

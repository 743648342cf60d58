/*
 * Converts between bytes and hexadecimal text, and turns the cipher's hex settings into fixed-size
 * byte arrays. The three setting readers go through SettingBytes, which rejects a missing value,
 * decodes with HexBytesInto and throws a Failure naming the setting and its source. Both decoders
 * look digits up in one table built at compile time. Nothing is cached, so a setting is checked
 * again at each request.
 */
#include "crypto/cipher_settings.h"

#include "common/failure.h"

namespace gtquery {
namespace {

// Value of each byte as a hexadecimal digit, -1 for any other byte.
constexpr std::array<int8_t, 256> MakeHexValues() {
    std::array<int8_t, 256> v{};
    for (int c = 0; c < 256; ++c) {
        v[static_cast<size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                                    : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                    : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                                           : int8_t{-1};
    }
    return v;
}
constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();

// The cast keeps the index within 0 to 255: where char is signed, a byte such as 0x80 would
// otherwise give a negative index.
int HexDigit(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

std::string SettingName(const char* name) { return std::string("[") + kCipherSection + "]" + name; }

// The bytes of one setting; the value itself never enters a message.
template <size_t N>
std::array<uint8_t, N> SettingBytes(const std::optional<std::string>& text, const char* name, const std::string& source,
                                    bool printable) {
    if (!text || text->empty()) throw Failure("缺少密码解密设置" + SettingName(name) + "，文件：" + source);
    std::array<uint8_t, N> out{};
    // The decoder also enforces the length, so N = 15 needs exactly 30 digits. A failed decode may
    // leave out partly filled, but the throw below keeps it from the caller.
    bool ok = HexBytesInto(*text, out.data(), N);
    if (ok && printable)
        for (uint8_t c : out) ok = ok && c >= 0x20 && c <= 0x7E;
    if (!ok)
        throw Failure("密码解密设置" + SettingName(name) + "格式错误（应为" + std::to_string(2 * N) + "位十六进制数字" +
                      (printable ? "，每字节为可打印ASCII字符" : "") + "），文件：" + source);
    return out;
}

}  // namespace

std::array<uint8_t, kCipherBaseKeyLength> CipherBaseKey(const CipherSettings& settings, int32_t keyType) {
    // The range check must precede the subtraction and indexing: type 4 reads index 3, while 0 or
    // 5 would fall outside the four entries. Only the chosen key is checked, so a malformed one of
    // another type does no harm here.
    if (keyType < 1 || keyType > 4) throw Failure("密钥类型错误");
    const size_t i = static_cast<size_t>(keyType - 1);
    return SettingBytes<kCipherBaseKeyLength>(settings.baseKeys[i], kCipherBaseKeyNames[i], settings.source, true);
}

std::array<uint8_t, kCipherMaskLength> CipherKeyInputMask(const CipherSettings& settings) {
    // Unlike the base keys, a mask may hold any byte value, hence no printable check.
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
        // High half first: 0x3F gives "3", then "F".
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 0x0F];
    }
    return s;
}

// Empty input yields an empty string, not nullopt. The result may contain zero bytes, so its
// length must be taken from size().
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

// On a bad digit the bytes before it are already written, so out is meaningful only when this
// returns true.
bool HexBytesInto(std::string_view hex, uint8_t* out, size_t length) {
    if (hex.size() != 2 * length) return false;
    for (size_t i = 0; i < length; ++i) {
        const int hi = HexDigit(hex[2 * i]);
        const int lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return true;
}

}  // namespace gtquery

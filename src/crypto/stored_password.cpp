#include "crypto/stored_password.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/failure.h"
#include "crypto/des.h"
#include "crypto/sm4.h"

namespace gtquery {
namespace {

constexpr const char kKeyTypeError[] = "密钥类型错误";
constexpr const char kKeyTextTooLong[] = "初始密钥长度不能大于15";
constexpr const char kDesLengthError[] = "[kxDecryptEx]密码的长度越界!";
constexpr const char kDesKeyOrLengthError[] = "[kxDecryptEx]密钥或密码的长度越界!";
constexpr const char kDesNotHex[] = "[kxDecryptEx]密码不是十六进制数字!";
constexpr const char kSm4NotHex[] = "[DecryptSM4]密码不是十六进制数字!";
constexpr const char kDesEncryptLengthError[] = "[kxEncryptEx]密钥或密码的长度越界!";
constexpr const char kSm4EncryptLengthError[] = "[EncryptSM4]密码的长度越界!";

constexpr size_t kDesClearMax = 16;
constexpr size_t kSm4ClearMax = 32;

std::string UpToZero(const std::string& s) { return s.substr(0, std::min(s.size(), s.find('\0'))); }

std::string UpToZero(const uint8_t* data, size_t length) {
    const void* zero = std::memchr(data, 0, length);
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : length;
    return std::string(reinterpret_cast<const char*>(data), n);
}

std::array<uint8_t, 16> Sm4Key(const std::string& cipherKey) {
    std::array<uint8_t, 16> key{};
    const std::string k = UpToZero(cipherKey.substr(0, std::min<size_t>(cipherKey.size(), 16)));
    std::memcpy(key.data(), k.data(), k.size());
    return key;
}

// The DES-based transform of one 16-byte block with the two-key schedules of the text's key.
void DesTransform(const std::string& cipherKey, des::Direction direction, uint8_t block[16]) {
    const std::array<uint8_t, 16> k = des::KeyFromText(cipherKey);
    des::DoubleBlockTransform(des::MakeTwoKeySchedules(k.data(), direction), block);
}

}  // namespace

// Function-local, so it exists before any caller (static initialisers included) can use it.
std::mutex& DecryptLock() {
    static std::mutex lock;
    return lock;
}

std::string MakeCipherKey(int32_t keyType, const std::string& keyText, const CipherSettings& settings) {
    if (keyType < 1 || keyType > 4) throw Failure(kKeyTypeError);
    if (keyText.size() > kCipherBaseKeyLength) throw Failure(kKeyTextTooLong);
    std::array<uint8_t, kCipherBaseKeyLength> w = CipherBaseKey(settings, keyType);
    // Checked also when no key text uses it, so a malformed setting shows at the first decryption.
    const auto in = CipherKeyInputMask(settings);
    if (!keyText.empty()) {
        for (size_t i = 0; i < keyText.size(); ++i)
            w[i] = static_cast<uint8_t>(static_cast<uint8_t>(keyText[i]) ^ in[i]);
    }
    const auto out = CipherKeyOutputMask(settings);
    std::string key(kCipherBaseKeyLength, '\0');
    for (size_t i = 0; i < kCipherBaseKeyLength; ++i) key[i] = static_cast<char>(out[i] ^ w[i]);
    return key;
}

std::string CipherKeyOf(int32_t keyType, const std::string& keyText, const CipherSettings& settings) {
    return keyType == 0 ? keyText : MakeCipherKey(keyType, keyText, settings);
}

std::string DecryptSM4(const std::string& cipherKey, const std::string& storedHex) {
    const std::optional<std::string> bytes = HexBytes(storedHex);
    if (!bytes || bytes->size() != kSm4ClearMax) throw Failure(kSm4NotHex);
    const std::array<uint8_t, 16> key = Sm4Key(cipherKey);
    std::array<uint8_t, kSm4ClearMax> clear{};
    SM4Decrypt(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), clear.data(), key.data());
    return UpToZero(clear.data(), clear.size());
}

std::string EncryptSM4(const std::string& cipherKey, const std::string& clear) {
    if (clear.size() > kSm4ClearMax || clear.find('\0') != std::string::npos) throw Failure(kSm4EncryptLengthError);
    const std::array<uint8_t, 16> key = Sm4Key(cipherKey);
    std::array<uint8_t, kSm4ClearMax> block{};
    std::memcpy(block.data(), clear.data(), clear.size());
    SM4Encrypt(block.data(), block.size(), block.data(), key.data());
    return HexText(block.data(), block.size());
}

std::string kxDecryptEx(const std::string& stored, int32_t keyType, const std::string& keyText,
                        const CipherSettings& settings) {
    if (std::all_of(stored.begin(), stored.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return std::string();  // nothing but blanks and control characters
    if (stored.size() >= 17 && stored.size() <= 31) throw Failure(kDesLengthError);
    const std::string cipherKey = CipherKeyOf(keyType, keyText, settings);

    std::lock_guard<std::mutex> lock(DecryptLock());
    if (stored.size() != 32 || UpToZero(cipherKey).size() > kCipherBaseKeyLength) throw Failure(kDesKeyOrLengthError);
    std::array<uint8_t, kDesClearMax> block{};
    if (!HexBytesInto(stored, block.data(), block.size())) throw Failure(kDesNotHex);
    DesTransform(cipherKey, des::Direction::Decrypt, block.data());
    return UpToZero(block.data(), block.size());
}

std::string kxEncryptEx(const std::string& clear, int32_t keyType, const std::string& keyText,
                        const CipherSettings& settings) {
    if (clear.size() > kDesClearMax || clear.find('\0') != std::string::npos) throw Failure(kDesEncryptLengthError);
    const std::string cipherKey = CipherKeyOf(keyType, keyText, settings);
    if (UpToZero(cipherKey).size() > kCipherBaseKeyLength) throw Failure(kDesEncryptLengthError);
    std::array<uint8_t, kDesClearMax> block{};
    std::memcpy(block.data(), clear.data(), clear.size());
    DesTransform(cipherKey, des::Direction::Encrypt, block.data());
    return HexText(block.data(), block.size());
}

std::string DecryptStoredPassword(int32_t keyType, const std::string& keyText, const std::string& stored,
                                  const CipherSettings& settings) {
    if (stored.size() == 64) return DecryptSM4(CipherKeyOf(keyType, keyText, settings), stored);
    return kxDecryptEx(stored, keyType, keyText, settings);
}

std::string EncryptStoredPassword(StoredPasswordForm form, int32_t keyType, const std::string& keyText,
                                  const std::string& clear, const CipherSettings& settings) {
    if (form == StoredPasswordForm::Sm4) return EncryptSM4(CipherKeyOf(keyType, keyText, settings), clear);
    return kxEncryptEx(clear, keyType, keyText, settings);
}

}  // namespace gtquery

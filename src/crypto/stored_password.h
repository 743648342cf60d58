#pragma once
// The two stored forms of a counter password and their keys: 64 hex digits of SM4 cipher text, or
// 32 hex digits of the DES-based scheme. Decryption and the encrypting direction (the programs that
// store passwords use it) sit side by side. No logging, no file access: settings come in.
#include <cstdint>
#include <mutex>
#include <string>

#include "crypto/cipher_settings.h"

namespace gtquery {

// Key types 1..4: a 15-byte key from the base key of that type, the input and the output mask.
// Raises "密钥类型错误" (type outside 1..4) or "初始密钥长度不能大于15".
std::string MakeCipherKey(int32_t keyType, const std::string& keyText, const CipherSettings& settings);
// The cipher key of a key type: the key text itself for type 0, else MakeCipherKey.
std::string CipherKeyOf(int32_t keyType, const std::string& keyText, const CipherSettings& settings);

// SM4 path: key = first 16 bytes of the cipher key up to its first zero byte, zero-filled; 64 hex
// digits (either case) decrypted as two ECB blocks; clear text up to the first zero byte.
std::string DecryptSM4(const std::string& cipherKey, const std::string& storedHex);
// The inverse: at most 32 bytes without zero bytes → 64 upper-case hex digits.
std::string EncryptSM4(const std::string& cipherKey, const std::string& clear);

// DES-based path with decryption switched on: blanks only → empty; 17..31 characters →
// "[kxDecryptEx]密码的长度越界!"; then the key (failures of MakeCipherKey pass through); then under
// DecryptLock the 32-digit and key-length checks ("[kxDecryptEx]密钥或密码的长度越界!") and the
// double-block transform; clear text up to the first zero byte.
std::string kxDecryptEx(const std::string& stored, int32_t keyType, const std::string& keyText,
                        const CipherSettings& settings);
// The inverse: at most 16 bytes without zero bytes → 32 upper-case hex digits.
std::string kxEncryptEx(const std::string& clear, int32_t keyType, const std::string& keyText,
                        const CipherSettings& settings);

// Both paths with decryption on, chosen by length: exactly 64 characters → SM4, else DES-based.
std::string DecryptStoredPassword(int32_t keyType, const std::string& keyText, const std::string& stored,
                                  const CipherSettings& settings);
enum class StoredPasswordForm { Sm4, Des };
std::string EncryptStoredPassword(StoredPasswordForm form, int32_t keyType, const std::string& keyText,
                                  const std::string& clear, const CipherSettings& settings);

// Serialises every DES-based decryption (process-wide, constant-initialised at load).
std::mutex& DecryptLock();

}  // namespace gtquery

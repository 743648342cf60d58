#pragma once
// Decryption of a stored counter password, honouring the per-user switch.
#include <cstdint>
#include <string>

#include "crypto/cipher_settings.h"

namespace gtquery {

// Mode 1: always decrypt; mode 2: decrypt unless the per-user switch DisableEncrypt is "Yes"; any
// other mode: never. Without decryption the stored text comes back unchanged. Key type 0 uses the
// key text as the cipher key; 1..4 make it with MakeCipherKey and the [Cipher] settings of the
// task's settings file. Raises Failure with the system's messages.
std::string DecryptPassword(int32_t keyType, const std::string& keyText, const std::string& stored, uint8_t mode);
// The same with the settings given (tests, tools).
std::string DecryptPassword(int32_t keyType, const std::string& keyText, const std::string& stored, uint8_t mode,
                            const CipherSettings& settings);

// True unless the per-user value [Login] DisableEncrypt is exactly "Yes" (read anew on every call).
bool IsEncryptionEnabled();

// The [Cipher] settings of an INI file (a missing file gives all settings missing).
CipherSettings LoadCipherSettings(const std::string& path);

}  // namespace gtquery

#pragma once
// The secrets of the stored-password cipher. They must equal those of the programs that store the
// passwords, so they are settings, kept in the task's settings file (TaskSettingsFile(),
// "gtquery.ini" in the host's home, mode 0600), as hexadecimal digits:
//
//   [Cipher]
//   BaseKey1=<30 hex digits>      ; base key of key type 1: 15 printable ASCII bytes
//   BaseKey2=<30 hex digits>
//   BaseKey3=<30 hex digits>
//   BaseKey4=<30 hex digits>      ; the counter passwords use key type 4
//   KeyInputMask=<32 hex digits>  ; 16 bytes, the first 15 are used
//   KeyOutputMask=<32 hex digits> ; 16 bytes, the first 15 are used
//
// A setting is checked only when a key is made with it; a missing or malformed one fails that
// decryption with a text naming the setting and the file (never its value).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gtquery {

inline constexpr const char* kCipherSection = "Cipher";
inline constexpr const char* kCipherBaseKeyNames[4] = {"BaseKey1", "BaseKey2", "BaseKey3", "BaseKey4"};
inline constexpr const char* kCipherKeyInputMaskName = "KeyInputMask";
inline constexpr const char* kCipherKeyOutputMaskName = "KeyOutputMask";

inline constexpr size_t kCipherBaseKeyLength = 15;
inline constexpr size_t kCipherMaskLength = 16;

// The settings as read (hex texts, nullopt when missing) and where they came from.
struct CipherSettings {
    std::string source;                                  // file name used in failure texts
    std::array<std::optional<std::string>, 4> baseKeys;  // key types 1..4
    std::optional<std::string> keyInputMask;
    std::optional<std::string> keyOutputMask;
};

// Validated bytes; raise Failure naming the setting and `settings.source` when missing or malformed.
std::array<uint8_t, kCipherBaseKeyLength> CipherBaseKey(const CipherSettings& settings, int32_t keyType);
std::array<uint8_t, kCipherMaskLength> CipherKeyInputMask(const CipherSettings& settings);
std::array<uint8_t, kCipherMaskLength> CipherKeyOutputMask(const CipherSettings& settings);

// Upper-case hexadecimal text of bytes, and its inverse (either case; nullopt on any other byte or
// an odd length).
std::string HexText(const uint8_t* data, size_t length);
std::optional<std::string> HexBytes(const std::string& hex);
// The same into a fixed buffer, without allocating: true when `hex` is exactly 2 x length digits.
bool HexBytesInto(std::string_view hex, uint8_t* out, size_t length);

}  // namespace gtquery

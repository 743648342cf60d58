#pragma once
// The DES block function of FIPS 46-3 and the two-key double-block transform the stored passwords
// use. Schedules are values; nothing here keeps state between calls.
#include <array>
#include <cstdint>
#include <string_view>

namespace gtquery::des {

enum class Direction { Encrypt, Decrypt };

// The 16 subkeys in the order they are applied: key order for encrypting, reverse order for
// decrypting; each as two words holding its eight 6-bit groups in the layout of the block function's
// table lookups. Parity bits of the key are ignored.
using Schedule = std::array<uint32_t, 32>;

Schedule MakeSchedule(const uint8_t key[8], Direction direction);
// One 64-bit block, most significant byte first.
uint64_t CryptBlock(const Schedule& schedule, uint64_t block);
void CryptBlock(const Schedule& schedule, const uint8_t in[8], uint8_t out[8]);

// Two-key schedules of a 16-byte key: s1 of the first half in `direction`, s2 of the second half in
// the opposite direction, s3 = s1.
struct TwoKeySchedules {
    Schedule s1, s2, s3;
};
TwoKeySchedules MakeTwoKeySchedules(const uint8_t key[16], Direction direction);

// The double-block transform of 16 bytes in place: DES with s1 on both 8-byte halves, exchange of
// the middle words, s2 on both, exchange again, s3 on both.
void DoubleBlockTransform(const TwoKeySchedules& schedules, uint8_t data[16]);

// Starting value of the key-from-text routine.
inline constexpr std::array<uint8_t, 16> kInitialKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The 16-byte key K of a key text (used up to its first zero byte; at most 15 bytes reach here):
// the initial key with each text byte (top bit cleared) XORed in, then the double-block transform
// with the encrypting two-key schedules of the initial key.
std::array<uint8_t, 16> KeyFromText(std::string_view keyText);

}  // namespace gtquery::des

#pragma once
// SM4 block cipher (GB/T 32907-2016). Key schedules live on the caller's stack: no shared state.
#include <array>
#include <cstddef>
#include <cstdint>

namespace gtquery {

using Sm4RoundKeys = std::array<uint32_t, 32>;

Sm4RoundKeys Sm4ExpandKey(const uint8_t key[16]);
void Sm4EncryptBlock(const Sm4RoundKeys& rk, const uint8_t in[16], uint8_t out[16]);
void Sm4DecryptBlock(const Sm4RoundKeys& rk, const uint8_t in[16], uint8_t out[16]);

// Electronic-codebook encryption/decryption of whole 16-byte blocks with a 16-byte key.
// 0 when done, -1 when a pointer is missing, -2 when the length is not a multiple of 16.
// `out` may equal `data`.
int SM4Encrypt(const uint8_t* data, size_t length, uint8_t* out, const uint8_t* key);
int SM4Decrypt(const uint8_t* data, size_t length, uint8_t* out, const uint8_t* key);

}  // namespace gtquery

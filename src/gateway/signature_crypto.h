#pragma once
// The two cipher primitives the gateway signature needs, over the system's own SM3/SM4 routines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gtquery {

std::array<uint8_t, 32> GatewaySm3(std::string_view data);
// Blocks of 16 bytes each, SM4 encryption (each block on its own) with a 16-byte key.
void GatewaySm4EncryptBlocks(const std::string& key16, const uint8_t* in, uint8_t* out, size_t blocks);

}  // namespace gtquery

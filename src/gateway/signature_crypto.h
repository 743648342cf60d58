#pragma once
// The two cipher primitives the gateway signature needs, over the system's own SM3/SM4 routines.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gtquery {

std::array<uint8_t, 32> GatewaySm3(std::string_view data);
// One 16-byte block, SM4 encryption with a 16-byte key.
void GatewaySm4EncryptBlock(const std::string& key16, const uint8_t* in, uint8_t* out);

}  // namespace gtquery

/*
 * Passes hashing straight to SM3; for SM4, expands the key once per call and then encrypts block
 * by block.
 */
#include "gateway/signature_crypto.h"

#include "crypto/sm3.h"
#include "crypto/sm4.h"

namespace gtquery {

std::array<uint8_t, 32> GatewaySm3(std::string_view data) { return Sm3Hash(data); }

void GatewaySm4EncryptBlocks(const std::string& key16, const uint8_t* in, uint8_t* out, size_t blocks) {
    uint8_t key[16] = {};
    // Key bytes past the sixteenth are ignored; missing ones stay zero.
    for (size_t i = 0; i < 16 && i < key16.size(); ++i) key[i] = static_cast<uint8_t>(key16[i]);
    Sm4RoundKeys rk = Sm4ExpandKey(key);
    for (size_t b = 0; b < blocks; ++b) Sm4EncryptBlock(rk, in + 16 * b, out + 16 * b);
}

}  // namespace gtquery

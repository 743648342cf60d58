#pragma once
// OpenSSL as the independent reference of the cipher tests (test-only dependency, compiled where
// OpenSSL is found: GTQ_HAVE_OPENSSL).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace gtquery::test {

// SM4-ECB without padding; empty on failure.
inline std::vector<uint8_t> OpenSslSm4Ecb(bool encrypt, const uint8_t* key, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

inline std::array<uint8_t, 32> OpenSslSm3(const std::vector<uint8_t>& in) {
    std::array<uint8_t, 32> md{};
    unsigned len = 0;
    EVP_Digest(in.data(), in.size(), md.data(), &len, EVP_sm3(), nullptr);
    return md;
}

// One DES block with the low-level API (present, though deprecated, in OpenSSL 3).
inline void OpenSslDes(const uint8_t key[8], bool encrypt, uint8_t block[8]) {
    DES_cblock k;
    for (int i = 0; i < 8; ++i) k[i] = key[i];
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    DES_cblock in, out;
    for (int i = 0; i < 8; ++i) in[i] = block[i];
    DES_ecb_encrypt(&in, &out, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    for (int i = 0; i < 8; ++i) block[i] = out[i];
}

}  // namespace gtquery::test

// SM4-ECB and SM3 against OpenSSL 3's EVP routines, and the DES-based password decryption against the
// same transform composed from OpenSSL's DES block calls. Each pair is checked to give the same bytes
// before it is timed.
#define OPENSSL_SUPPRESS_DEPRECATED  // the DES block calls are deprecated in OpenSSL 3; this file only
#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/cipher_settings.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"
#include "crypto/stored_password.h"

namespace gtquery::bench {
namespace {

// The fixed seed gives the same bytes on each call, so both sides of a pair work on equal input.
// The generator runs modulo 2^32 by unsigned wraparound, and the byte is taken from the top
// because the low bits of such a sequence repeat after short periods.
std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> d(n);
    uint32_t x = 0x12345678u;
    for (auto& b : d) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return d;
}

constexpr uint8_t kSm4Key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// ---- SM4-ECB

std::vector<uint8_t> Sm4Ref(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const std::vector<uint8_t>& in) {
    // Padding is off and no final call follows, so the input must be whole 16-byte blocks. Cutting
    // out to n lets the caller's comparison catch a wrong length as well as wrong bytes.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0;
    EVP_EncryptInit_ex2(ctx, cipher, kSm4Key, nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

void Sm4Ours(benchmark::State& st) {
    const std::vector<uint8_t> in = Data(static_cast<size_t>(st.range(0)));
    std::vector<uint8_t> out(in.size());
    for (auto _ : st) {
        SM4Encrypt(in.data(), in.size(), out.data(), kSm4Key);
        // Letting the pointer escape and clobbering memory makes the compiler treat the output as
        // read, so it can't drop the encryption as dead work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void Sm4Openssl(benchmark::State& st) {
    const std::vector<uint8_t> in = Data(static_cast<size_t>(st.range(0)));
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!cipher || !ctx) {
        st.SkipWithError("OpenSSL has no SM4-ECB");
        return;
    }
    std::vector<uint8_t> ours(in.size());
    SM4Encrypt(in.data(), in.size(), ours.data(), kSm4Key);
    // After a mismatch the timed loop does no iterations, but control still reaches the two frees
    // at the end.
    if (Sm4Ref(ctx, cipher, in) != ours) st.SkipWithError("SM4 results differ from OpenSSL");
    std::vector<uint8_t> out(in.size() + 16);
    for (auto _ : st) {
        int n = 0;
        // The key is set again in each iteration to match SM4Encrypt, which is handed the raw key
        // on each call.
        EVP_EncryptInit_ex2(ctx, cipher, kSm4Key, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// ---- SM3

void Sm3Ours(benchmark::State& st) {
    const std::vector<uint8_t> in = Data(static_cast<size_t>(st.range(0)));
    const std::string_view view(reinterpret_cast<const char*>(in.data()), in.size());
    for (auto _ : st) {
        Sm3Digest d = Sm3Hash(view);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void Sm3Openssl(benchmark::State& st) {
    const std::vector<uint8_t> in = Data(static_cast<size_t>(st.range(0)));
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    if (!md) {
        st.SkipWithError("OpenSSL has no SM3");
        return;
    }
    std::array<uint8_t, 32> ref{};
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), ref.data(), &n, md, nullptr);
    const Sm3Digest ours = Sm3Hash(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
    if (n != 32 || std::memcmp(ref.data(), ours.data(), 32) != 0) st.SkipWithError("SM3 results differ from OpenSSL");
    for (auto _ : st) {
        EVP_Digest(in.data(), in.size(), ref.data(), &n, md, nullptr);
        benchmark::DoNotOptimize(ref);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
    EVP_MD_free(md);
}

// ---- DES-based password decryption

// Cipher settings of the benchmark only (no real system's secrets).
CipherSettings BenchCipherSettings() {
    // Each 15-character base key goes through HexText and each mask is 32 hex digits, matching the
    // 15 and 16 bytes that the OpensslPasswordDecrypt constructor copies after decoding.
    CipherSettings s;
    s.source = "bench";
    const char* keys[4] = {"BenchBaseKey-01", "BenchBaseKey-02", "BenchBaseKey-03", "BenchBaseKey-04"};
    for (int i = 0; i < 4; ++i)
        s.baseKeys[static_cast<size_t>(i)] = HexText(reinterpret_cast<const uint8_t*>(keys[i]), 15);
    s.keyInputMask = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    s.keyOutputMask = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
    return s;
}

// The same decryption composed from OpenSSL's DES block function. Settings are decoded once; the
// schedules of the fixed initial key are made once, those of the password's key on every call.
class OpensslPasswordDecrypt {
public:
    // Every base key and both masks must be present and valid hex of at least 15 and 16 bytes,
    // since the optionals are dereferenced and copied from without a test.
    explicit OpensslPasswordDecrypt(const CipherSettings& s) {
        for (int t = 0; t < 4; ++t) {
            const std::string b = *HexBytes(*s.baseKeys[static_cast<size_t>(t)]);
            std::memcpy(base_[static_cast<size_t>(t)].data(), b.data(), 15);
        }
        const std::string in = *HexBytes(*s.keyInputMask), out = *HexBytes(*s.keyOutputMask);
        std::memcpy(inMask_.data(), in.data(), 16);
        std::memcpy(outMask_.data(), out.data(), 16);
        static const uint8_t initial[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
        std::memcpy(initial_, initial, 16);
        // The unchecked call skips the parity and weak-key tests. Decrypt needs the same for its
        // derived keys, whose bytes follow no parity rule.
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(initial_), &ik1_);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(initial_ + 8), &ik2_);
    }

    // The order of the tests decides which error wins: a 20-character text fails on its length
    // before the key is looked at, while a 10-character one with key type 9 fails on the key.
    // Blank or empty text returns an empty string whatever the key.
    std::string Decrypt(const std::string& stored, int keyType, const std::string& keyText) {
        bool blank = true;
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would count as blank.
        for (char c : stored) blank = blank && static_cast<unsigned char>(c) <= ' ';
        if (blank) return std::string();
        if (stored.size() >= 17 && stored.size() <= 31) throw std::runtime_error("length");
        if (keyType < 1 || keyType > 4 || keyText.size() > 15) throw std::runtime_error("key");
        uint8_t key[15];
        // Key text replaces the front of the chosen base key and the rest of that key stays. With
        // the bench mask, "AB" gives w[0] = 0x41 ^ 0x0F = 0x4E and w[1] = 0x42 ^ 0x1E = 0x5C;
        // empty key text leaves the base key whole.
        std::array<uint8_t, 15> w = base_[static_cast<size_t>(keyType - 1)];
        for (size_t i = 0; i < keyText.size(); ++i)
            w[i] = static_cast<uint8_t>(static_cast<uint8_t>(keyText[i]) ^ inMask_[i]);
        for (size_t i = 0; i < 15; ++i) key[i] = static_cast<uint8_t>(outMask_[i] ^ w[i]);

        // The key bytes above come from locals and fields fixed at construction, so they need no
        // lock. The guard also releases the mutex when a later step throws.
        std::lock_guard<std::mutex> g(lock_);
        if (stored.size() != 32) throw std::runtime_error("length");
        uint8_t block[16];
        for (size_t i = 0; i < 16; ++i)
            block[i] = static_cast<uint8_t>(Hex(stored[2 * i]) << 4 | Hex(stored[2 * i + 1]));

        // Key from text: the initial key with the key bytes (top bit cleared) XORed in, then the
        // double-block transform with the encrypting schedules of the initial key.
        uint8_t k[16];
        std::memcpy(k, initial_, 16);
        // A zero key byte ends the key like a C string, and the remaining bytes keep their initial
        // values; k[15] is never changed here. With a bench base key and no key text, key[0] =
        // 0xA1 ^ 0x42 = 0xE3, so k[0] = 0x01 ^ 0x63 = 0x62 before the transform.
        for (size_t i = 0; i < 15 && key[i] != 0; ++i) k[i] ^= key[i] & 0x7F;
        Transform(k, ik1_, DES_ENCRYPT, ik2_, DES_DECRYPT);
        DES_key_schedule k1, k2;
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(k), &k1);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(k + 8), &k2);
        // Decrypt, encrypt, decrypt undoes an encrypt, decrypt, encrypt pass under the same two
        // keys, because the outer stages share k1 and the swap between stages is its own inverse.
        Transform(block, k1, DES_DECRYPT, k2, DES_ENCRYPT);
        // The clear text ends at the first zero byte; a block without one is returned as 16
        // characters.
        size_t n = 0;
        while (n < 16 && block[n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(block), n);
    }

private:
    static uint8_t Hex(char c) {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        throw std::runtime_error("hex");
    }
    // Works in place on two independent 8-byte blocks; by itself it carries nothing from one to
    // the other.
    static void Des2(uint8_t d[16], DES_key_schedule& ks, int enc) {
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(d), reinterpret_cast<DES_cblock*>(d), &ks, enc);
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(d + 8), reinterpret_cast<DES_cblock*>(d + 8), &ks, enc);
    }
    // Exchanges bytes 4-7 with 8-11, so 00..0F becomes 00-03, 08-0B, 04-07, 0C-0F. This is what
    // makes the two DES blocks depend on each other.
    static void SwapMiddle(uint8_t d[16]) {
        uint8_t t[4];
        std::memcpy(t, d + 4, 4);
        std::memcpy(d + 4, d + 8, 4);
        std::memcpy(d + 8, t, 4);
    }
    // S1 = (ks1, enc1), S2 = (ks2, enc2), S3 = S1.
    static void Transform(uint8_t d[16], DES_key_schedule& ks1, int enc1, DES_key_schedule& ks2, int enc2) {
        Des2(d, ks1, enc1);
        SwapMiddle(d);
        Des2(d, ks2, enc2);
        SwapMiddle(d);
        Des2(d, ks1, enc1);
    }

    // Indexed by key type minus one, so types 1 to 4 map to entries 0 to 3.
    std::array<std::array<uint8_t, 15>, 4> base_{};
    std::array<uint8_t, 16> inMask_{}, outMask_{};
    uint8_t initial_[16];
    // Written by the constructor and then reused as they are, which is why a Decrypt call makes
    // two schedules instead of four.
    DES_key_schedule ik1_, ik2_;
    std::mutex lock_;
};

// Must fit one 16-byte block and hold no zero byte, or the reference could not return it whole.
const std::string kClear = "Pass1234word";

void DesDecryptOurs(benchmark::State& st) {
    const CipherSettings s = BenchCipherSettings();
    const std::string stored = kxEncryptEx(kClear, 4, "", s);
    // This proves just that the two kx functions undo each other; the comparison with OpenSSL is
    // made in DesDecryptOpenssl.
    if (kxDecryptEx(stored, 4, "", s) != kClear) st.SkipWithError("round trip failed");
    for (auto _ : st) {
        std::string clear = kxDecryptEx(stored, 4, "", s);
        benchmark::DoNotOptimize(clear);
    }
    st.SetItemsProcessed(st.iterations());
}

void DesDecryptOpenssl(benchmark::State& st) {
    const CipherSettings s = BenchCipherSettings();
    const std::string stored = kxEncryptEx(kClear, 4, "", s);
    OpensslPasswordDecrypt ref(s);
    // The text was encrypted by kxEncryptEx, so getting kClear back shows that both
    // implementations use the same key derivation and transform.
    if (ref.Decrypt(stored, 4, "") != kClear) st.SkipWithError("the OpenSSL composition differs from ours");
    for (auto _ : st) {
        std::string clear = ref.Decrypt(stored, 4, "");
        benchmark::DoNotOptimize(clear);
    }
    st.SetItemsProcessed(st.iterations());
}

}  // namespace
}  // namespace gtquery::bench

using namespace gtquery::bench;
// SM4 sizes must be multiples of 16 because the reference runs without padding; 1 << 20 bytes are
// 65536 blocks.
BENCHMARK(Sm4Ours)->Name("sm4:ours")->Arg(1 << 20)->UseRealTime();
BENCHMARK(Sm4Openssl)->Name("sm4:ref")->Arg(1 << 20)->UseRealTime();
// With two blocks per call, the cost of key setup and of the call itself weighs far more than at 1
// MB.
BENCHMARK(Sm4Ours)->Name("sm4-32b:ours")->Arg(32)->UseRealTime();
BENCHMARK(Sm4Openssl)->Name("sm4-32b:ref")->Arg(32)->UseRealTime();
BENCHMARK(Sm3Ours)->Name("sm3:ours")->Arg(1 << 20)->UseRealTime();
BENCHMARK(Sm3Openssl)->Name("sm3:ref")->Arg(1 << 20)->UseRealTime();
// SM3 works on 64-byte blocks, so 512 bytes take eight plus one for the padding.
BENCHMARK(Sm3Ours)->Name("sm3-512b:ours")->Arg(512)->UseRealTime();
BENCHMARK(Sm3Openssl)->Name("sm3-512b:ref")->Arg(512)->UseRealTime();
BENCHMARK(DesDecryptOurs)->Name("des-decrypt:ours")->UseRealTime();
BENCHMARK(DesDecryptOpenssl)->Name("des-decrypt:ref")->UseRealTime();
BENCHMARK_MAIN();

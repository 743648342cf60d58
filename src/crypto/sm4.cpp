#include "crypto/sm4.h"

namespace gtquery {
namespace {

// The S-box keeps its 16 columns.
// clang-format off
constexpr uint8_t kSbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};
// clang-format on

constexpr uint32_t kFk[4] = {0xA3B1BAC6u, 0x56AA3350u, 0x677D9197u, 0xB27022DCu};

// CK[i] bytes are (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, 32> MakeCk() {
    std::array<uint32_t, 32> ck{};
    for (uint32_t i = 0; i < 32; ++i) {
        uint32_t v = 0;
        for (uint32_t j = 0; j < 4; ++j) v = (v << 8) | (((4 * i + j) * 7) & 0xFF);
        ck[i] = v;
    }
    return ck;
}
constexpr std::array<uint32_t, 32> kCk = MakeCk();

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t Tau(uint32_t a) {
    return (uint32_t{kSbox[a >> 24]} << 24) | (uint32_t{kSbox[(a >> 16) & 0xFF]} << 16) |
           (uint32_t{kSbox[(a >> 8) & 0xFF]} << 8) | uint32_t{kSbox[a & 0xFF]};
}

// The round's T = L(tau(.)) as four byte tables.
struct RoundTables {
    uint32_t t[4][256];
};
constexpr RoundTables MakeRoundTables() {
    RoundTables r{};
    for (uint32_t b = 0; b < 256; ++b) {
        for (int k = 0; k < 4; ++k) {
            uint32_t x = uint32_t{kSbox[b]} << (24 - 8 * k);
            r.t[k][b] = x ^ Rotl(x, 2) ^ Rotl(x, 10) ^ Rotl(x, 18) ^ Rotl(x, 24);
        }
    }
    return r;
}
constexpr RoundTables kRound = MakeRoundTables();

inline uint32_t T(uint32_t x) {
    return kRound.t[0][x >> 24] ^ kRound.t[1][(x >> 16) & 0xFF] ^ kRound.t[2][(x >> 8) & 0xFF] ^ kRound.t[3][x & 0xFF];
}

inline uint32_t Load(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void Store(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

template <bool Reverse>
void CryptBlock(const Sm4RoundKeys& rk, const uint8_t in[16], uint8_t out[16]) {
    uint32_t x0 = Load(in), x1 = Load(in + 4), x2 = Load(in + 8), x3 = Load(in + 12);
    for (int i = 0; i < 32; i += 4) {
        auto key = [&](int k) { return Reverse ? rk[static_cast<size_t>(31 - k)] : rk[static_cast<size_t>(k)]; };
        x0 ^= T(x1 ^ x2 ^ x3 ^ key(i));
        x1 ^= T(x2 ^ x3 ^ x0 ^ key(i + 1));
        x2 ^= T(x3 ^ x0 ^ x1 ^ key(i + 2));
        x3 ^= T(x0 ^ x1 ^ x2 ^ key(i + 3));
    }
    Store(out, x3);
    Store(out + 4, x2);
    Store(out + 8, x1);
    Store(out + 12, x0);
}

template <bool Decrypt>
int CryptBuffer(const uint8_t* data, size_t length, uint8_t* out, const uint8_t* key) {
    if (!data || !out || !key) return -1;
    if (length % 16 != 0) return -2;
    const Sm4RoundKeys rk = Sm4ExpandKey(key);
    for (size_t off = 0; off < length; off += 16) CryptBlock<Decrypt>(rk, data + off, out + off);
    return 0;
}

}  // namespace

Sm4RoundKeys Sm4ExpandKey(const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = Load(key + 4 * i) ^ kFk[i];
    Sm4RoundKeys rk{};
    for (size_t i = 0; i < 32; ++i) {
        uint32_t t = Tau(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ kCk[i]);
        t = t ^ Rotl(t, 13) ^ Rotl(t, 23);
        k[i % 4] ^= t;
        rk[i] = k[i % 4];
    }
    return rk;
}

void Sm4EncryptBlock(const Sm4RoundKeys& rk, const uint8_t in[16], uint8_t out[16]) { CryptBlock<false>(rk, in, out); }
void Sm4DecryptBlock(const Sm4RoundKeys& rk, const uint8_t in[16], uint8_t out[16]) { CryptBlock<true>(rk, in, out); }

int SM4Encrypt(const uint8_t* data, size_t length, uint8_t* out, const uint8_t* key) {
    return CryptBuffer<false>(data, length, out, key);
}
int SM4Decrypt(const uint8_t* data, size_t length, uint8_t* out, const uint8_t* key) {
    return CryptBuffer<true>(data, length, out, key);
}

}  // namespace gtquery

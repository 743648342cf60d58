#include "crypto/sm3.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace gtquery {
namespace {

constexpr std::array<uint32_t, 8> kIv = {0x7380166Fu, 0x4914B2B9u, 0x172442D7u, 0xDA8A0600u,
                                         0xA96F30BCu, 0x163138AAu, 0xE38DEE4Du, 0xB0FB0E4Eu};

constexpr uint32_t P0(uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }
constexpr uint32_t P1(uint32_t x) { return x ^ std::rotl(x, 15) ^ std::rotl(x, 23); }

// T_j rotated left by j, the constant term of round j.
struct RoundConstants {
    uint32_t t[64];
};
constexpr RoundConstants MakeRoundConstants() {
    RoundConstants rc{};
    for (int j = 0; j < 64; ++j) rc.t[j] = std::rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
    return rc;
}
constexpr RoundConstants kT = MakeRoundConstants();

inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Round j, fully unrolled: the registers are not shifted, their roles turn instead (A of round j
// is v[(4 - j) % 4], and so on), and the message words live in a ring of 16 (W[j] in w[j % 16]),
// the next one expanded just before it is first needed.
template <int J>
inline void Round(uint32_t (&v)[8], uint32_t (&w)[16]) {
    constexpr int s = J % 4;
    uint32_t& a = v[(4 - s) % 4];
    uint32_t& b = v[(5 - s) % 4];
    uint32_t& c = v[(6 - s) % 4];
    uint32_t& d = v[(7 - s) % 4];
    uint32_t& e = v[4 + (4 - s) % 4];
    uint32_t& f = v[4 + (5 - s) % 4];
    uint32_t& g = v[4 + (6 - s) % 4];
    uint32_t& h = v[4 + (7 - s) % 4];
    if constexpr (J >= 12) {
        // W[j+4] from W[j-12], W[j-5], W[j+1], W[j-9], W[j-2]; it takes the slot of W[j-12].
        uint32_t& n = w[(J + 4) % 16];
        n = P1(n ^ w[(J + 11) % 16] ^ std::rotl(w[(J + 1) % 16], 15)) ^ std::rotl(w[(J + 7) % 16], 7) ^
            w[(J + 14) % 16];
    }
    const uint32_t wj = w[J % 16];
    const uint32_t wj1 = wj ^ w[(J + 4) % 16];
    const uint32_t a12 = std::rotl(a, 12);
    const uint32_t ss1 = std::rotl(a12 + e + kT.t[J], 7);
    const uint32_t ss2 = ss1 ^ a12;
    const uint32_t ff = J < 16 ? (a ^ b ^ c) : ((a & b) | ((a | b) & c));
    const uint32_t gg = J < 16 ? (e ^ f ^ g) : (((f ^ g) & e) ^ g);
    d = ff + d + ss2 + wj1;     // the new A
    h = P0(gg + h + ss1 + wj);  // the new E
    b = std::rotl(b, 9);        // the new C
    f = std::rotl(f, 19);       // the new G
}

template <int... J>
inline void Rounds(uint32_t (&v)[8], uint32_t (&w)[16], std::integer_sequence<int, J...>) {
    (Round<J>(v, w), ...);
}

}  // namespace

Sm3::Sm3() : v_(kIv) {}

void Sm3::Compress(const uint8_t* block) {
    uint32_t w[16];
    for (int j = 0; j < 16; ++j) w[j] = Load32(block + 4 * j);
    uint32_t v[8] = {v_[0], v_[1], v_[2], v_[3], v_[4], v_[5], v_[6], v_[7]};
    Rounds(v, w, std::make_integer_sequence<int, 64>{});
    for (size_t i = 0; i < 8; ++i) v_[i] ^= v[i];
}

void Sm3::Update(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    totalBytes_ += length;
    if (buffered_ > 0) {
        const size_t take = std::min(length, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        length -= take;
        if (buffered_ < buffer_.size()) return;
        Compress(buffer_.data());
        buffered_ = 0;
    }
    for (; length >= 64; p += 64, length -= 64) Compress(p);
    if (length > 0) {
        std::memcpy(buffer_.data(), p, length);
        buffered_ = length;
    }
}

Sm3Digest Sm3::Final() {
    const uint64_t bits = totalBytes_ * 8;
    uint8_t pad[72] = {0x80};
    const size_t padLen = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    for (int i = 0; i < 8; ++i) pad[padLen + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(pad, padLen + 8);
    Sm3Digest out{};
    for (size_t i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<uint8_t>(v_[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(v_[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(v_[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(v_[i]);
    }
    *this = Sm3();
    return out;
}

Sm3Digest Sm3Hash(std::string_view data) {
    Sm3 h;
    h.Update(data);
    return h.Final();
}

}  // namespace gtquery

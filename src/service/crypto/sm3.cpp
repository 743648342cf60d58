/*
 * Computes the SM3 hash of a byte stream fed in pieces of any size. Update gathers the input into
 * 64-byte blocks, holding a partial block in buffer_, and passes full ones to Compress, which
 * folds them into the eight state words v_. Final sends the padding through Update too, writes out
 * the state and resets the object, so a later Update starts a new message.
 */
#include "service/crypto/sm3.h"

#include <algorithm>
#include <cstring>

namespace gtquery {
namespace {

constexpr std::array<uint32_t, 8> kIv = {0x7380166Fu, 0x4914B2B9u, 0x172442D7u, 0xDA8A0600u,
                                         0xA96F30BCu, 0x163138AAu, 0xE38DEE4Du, 0xB0FB0E4Eu};

constexpr uint32_t Rotl(uint32_t x, unsigned n) {
    // Compress passes round numbers up to 63, hence the mask; zero is handled apart because
    // shifting a 32-bit value by 32 is undefined.
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}
constexpr uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
constexpr uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

}  // namespace

Sm3::Sm3() : v_(kIv) {}

void Sm3::Compress(const uint8_t* block) {
    // w1 combines w[j] with w[j + 4] up to j = 63, so w needs 68 words.
    uint32_t w[68];
    uint32_t w1[64];
    for (int j = 0; j < 16; ++j) {
        const uint8_t* p = block + 4 * j;
        w[j] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    for (int j = 16; j < 68; ++j)
        w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rotl(w[j - 3], 15)) ^ Rotl(w[j - 13], 7) ^ w[j - 6];
    for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];

    uint32_t a = v_[0], b = v_[1], c = v_[2], d = v_[3], e = v_[4], f = v_[5], g = v_[6], h = v_[7];
    for (unsigned j = 0; j < 64; ++j) {
        const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
        const uint32_t ss1 = Rotl(Rotl(a, 12) + e + Rotl(t, j), 7);
        const uint32_t ss2 = ss1 ^ Rotl(a, 12);
        const uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
        const uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
        const uint32_t tt1 = ff + d + ss2 + w1[j];
        const uint32_t tt2 = gg + h + ss1 + w[j];
        // The order matters: each register is read for its neighbour before it is overwritten.
        d = c;
        c = Rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = Rotl(f, 19);
        f = e;
        e = P0(tt2);
    }
    v_[0] ^= a; v_[1] ^= b; v_[2] ^= c; v_[3] ^= d;
    v_[4] ^= e; v_[5] ^= f; v_[6] ^= g; v_[7] ^= h;
}

void Sm3::Update(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    totalBytes_ += length;
    // A partial block is topped up first to keep the bytes in order; only with the buffer empty
    // may blocks be compressed straight from the caller's memory.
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
    // Taken before the padding goes through Update, which adds to totalBytes_.
    const uint64_t bits = totalBytes_ * 8;
    uint8_t pad[72] = {0x80};
    // Leaves room for the 8 length bytes at the end of a block. With 3 bytes buffered, 53 + 8 more
    // make 64; with 60, 60 + 8 more make 128. The longest case is 56 buffered: 64 + 8 = 72, the
    // size of pad.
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

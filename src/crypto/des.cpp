#include "crypto/des.h"

#include <cstddef>

namespace gtquery::des {
namespace {

// FIPS 46-3 tables; bit positions count from 1 at the most significant bit.
// The tables keep the rows they are printed in.
// clang-format off
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSbox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};
// clang-format on

constexpr bool SboxRowsArePermutations() {
    for (const auto& box : kSbox)
        for (const auto& row : box) {
            unsigned seen = 0;
            for (uint8_t v : row) seen |= 1u << v;
            if (seen != 0xFFFFu) return false;
        }
    return true;
}
static_assert(SboxRowsArePermutations());

// Output bit i (of outBits, from the top) = input bit table[i] (of inBits, from the top).
template <size_t N>
constexpr uint64_t Permute(uint64_t in, int inBits, const uint8_t (&table)[N]) {
    uint64_t out = 0;
    for (size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
    return out;
}

struct FinalTable {
    uint8_t t[64];
};
constexpr FinalTable MakeFinalTable() {
    FinalTable fp{};
    for (uint8_t i = 0; i < 64; ++i) fp.t[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
    return fp;
}
constexpr FinalTable kFp = MakeFinalTable();

// ---- The block function works on rotated halves: L and R are kept rotated left by one bit, so that
// the E expansion's eight 6-bit groups lie at byte boundaries of R itself (groups 1, 3, 5, 7) and of
// R rotated right by four (groups 0, 2, 4, 6), and each group is one table lookup.

constexpr uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// S-box i followed by P, by the 6-bit group value, its output rotated left by one.
struct SpTables {
    uint32_t sp[8][64];
};
constexpr SpTables MakeSpTables() {
    SpTables t{};
    for (int box = 0; box < 8; ++box)
        for (uint32_t v = 0; v < 64; ++v) {
            const uint32_t row = ((v >> 4) & 2u) | (v & 1u);
            const uint32_t col = (v >> 1) & 0xFu;
            const uint64_t s = uint64_t{kSbox[box][row][col]} << (28 - 4 * box);
            t.sp[box][v] = Rotl32(static_cast<uint32_t>(Permute(s, 32, kP)), 1);
        }
    return t;
}
constexpr SpTables kSp = MakeSpTables();

// Exchange of the bits of a selected by (mask << n) with the bits of b selected by mask; its own
// inverse. The sequences below are IP and its inverse (checked against the tables further down).
constexpr void DeltaSwap(uint32_t& a, uint32_t& b, int n, uint32_t mask) {
    const uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

struct Halves {
    uint32_t l, r;  // rotated left by one
};

constexpr Halves InitialPermutation(uint64_t block) {
    uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
    DeltaSwap(l, r, 4, 0x0F0F0F0Fu);
    DeltaSwap(l, r, 16, 0x0000FFFFu);
    DeltaSwap(r, l, 2, 0x33333333u);
    DeltaSwap(r, l, 8, 0x00FF00FFu);
    r = Rotl32(r, 1);
    const uint32_t t = (l ^ r) & 0xAAAAAAAAu;
    l ^= t;
    r ^= t;
    l = Rotl32(l, 1);
    return {l, r};
}

// The preoutput R16 L16 (both rotated left by one) through the final permutation.
constexpr uint64_t FinalPermutation(uint32_t hi, uint32_t lo) {
    hi = Rotr32(hi, 1);
    const uint32_t t = (hi ^ lo) & 0xAAAAAAAAu;
    hi ^= t;
    lo ^= t;
    lo = Rotr32(lo, 1);
    DeltaSwap(lo, hi, 8, 0x00FF00FFu);
    DeltaSwap(lo, hi, 2, 0x33333333u);
    DeltaSwap(hi, lo, 16, 0x0000FFFFu);
    DeltaSwap(hi, lo, 4, 0x0F0F0F0Fu);
    return (uint64_t{hi} << 32) | lo;
}

// Both are bit permutations, hence linear: agreeing with the tables on every single bit is agreeing
// on every block.
constexpr bool PermutationsMatchTables() {
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t x = uint64_t{1} << bit;
        const Halves h = InitialPermutation(x);
        if (((uint64_t{Rotr32(h.l, 1)} << 32) | Rotr32(h.r, 1)) != Permute(x, 64, kIp)) return false;
        const uint64_t y = Permute(x, 64, kIp);
        if (FinalPermutation(Rotl32(static_cast<uint32_t>(y >> 32), 1), Rotl32(static_cast<uint32_t>(y), 1)) !=
            Permute(y, 64, kFp.t))
            return false;
    }
    return true;
}
static_assert(PermutationsMatchTables());

// A bit permutation of up to 64 input bits as one lookup per input nibble: the images of its 16
// values, ORed together.
template <size_t Nibbles>
struct NibbleTables {
    uint64_t t[Nibbles][16];
};
template <size_t Nibbles, typename Image>
constexpr NibbleTables<Nibbles> MakeNibbleTables(Image image) {
    NibbleTables<Nibbles> nt{};
    for (size_t n = 0; n < Nibbles; ++n)
        for (uint64_t v = 0; v < 16; ++v) nt.t[n][v] = image(v << (4 * (Nibbles - 1 - n)));
    return nt;
}
template <size_t Nibbles>
constexpr uint64_t Lookup(const NibbleTables<Nibbles>& nt, uint64_t in) {
    uint64_t out = 0;
    for (size_t n = 0; n < Nibbles; ++n) out |= nt.t[n][(in >> (4 * (Nibbles - 1 - n))) & 0xFu];
    return out;
}

constexpr NibbleTables<16> kPc1Tables = MakeNibbleTables<16>([](uint64_t x) { return Permute(x, 64, kPc1); });

// PC2 of C D, delivered as the two words of a round: groups 0, 2, 4, 6 of the subkey at the byte
// boundaries of the high word, groups 1, 3, 5, 7 of the low one (the layout of the lookups).
constexpr uint64_t PackedSubkey(uint64_t cd) {
    const uint64_t k = Permute(cd, 56, kPc2);
    uint64_t even = 0, odd = 0;
    for (int i = 0; i < 8; i += 2) {
        even = (even << 8) | ((k >> (42 - 6 * i)) & 0x3Fu);
        odd = (odd << 8) | ((k >> (42 - 6 * (i + 1))) & 0x3Fu);
    }
    return (even << 32) | odd;
}
constexpr NibbleTables<14> kPc2Tables = MakeNibbleTables<14>(PackedSubkey);

inline uint32_t Feistel(uint32_t r, uint32_t kEven, uint32_t kOdd) {
    const uint32_t x = Rotr32(r, 4) ^ kEven;
    const uint32_t y = r ^ kOdd;
    return kSp.sp[0][(x >> 24) & 0x3Fu] ^ kSp.sp[2][(x >> 16) & 0x3Fu] ^ kSp.sp[4][(x >> 8) & 0x3Fu] ^
           kSp.sp[6][x & 0x3Fu] ^ kSp.sp[1][(y >> 24) & 0x3Fu] ^ kSp.sp[3][(y >> 16) & 0x3Fu] ^
           kSp.sp[5][(y >> 8) & 0x3Fu] ^ kSp.sp[7][y & 0x3Fu];
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
inline void Store64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

Schedule MakeSchedule(const uint8_t key[8], Direction direction) {
    const uint64_t cd = Lookup(kPc1Tables, Load64(key));
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFFu;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFFu;
    Schedule s{};
    for (size_t round = 0; round < 16; ++round) {
        const int n = kShifts[round];
        c = ((c << n) | (c >> (28 - n))) & 0x0FFFFFFFu;
        d = ((d << n) | (d >> (28 - n))) & 0x0FFFFFFFu;
        const uint64_t k = Lookup(kPc2Tables, (uint64_t{c} << 28) | d);
        const size_t at = 2 * (direction == Direction::Encrypt ? round : 15 - round);
        s[at] = static_cast<uint32_t>(k >> 32);
        s[at + 1] = static_cast<uint32_t>(k);
    }
    return s;
}

uint64_t CryptBlock(const Schedule& schedule, uint64_t block) {
    const Halves h = InitialPermutation(block);
    uint32_t l = h.l, r = h.r;
    for (size_t i = 0; i < 32; i += 4) {
        l ^= Feistel(r, schedule[i], schedule[i + 1]);
        r ^= Feistel(l, schedule[i + 2], schedule[i + 3]);
    }
    // The last step is not followed by the exchange: R16 L16 enters the final permutation.
    return FinalPermutation(r, l);
}

void CryptBlock(const Schedule& schedule, const uint8_t in[8], uint8_t out[8]) {
    Store64(out, CryptBlock(schedule, Load64(in)));
}

TwoKeySchedules MakeTwoKeySchedules(const uint8_t key[16], Direction direction) {
    const Direction opposite = direction == Direction::Encrypt ? Direction::Decrypt : Direction::Encrypt;
    TwoKeySchedules t;
    t.s1 = MakeSchedule(key, direction);
    t.s2 = MakeSchedule(key + 8, opposite);
    t.s3 = t.s1;
    return t;
}

namespace {

// Two independent blocks side by side: each round's lookups are a chain of dependent loads, and
// interleaving two chains keeps the processor busy while either waits.
void CryptPair(const Schedule& schedule, uint64_t& a, uint64_t& b) {
    const Halves ha = InitialPermutation(a), hb = InitialPermutation(b);
    uint32_t la = ha.l, ra = ha.r, lb = hb.l, rb = hb.r;
    for (size_t i = 0; i < 32; i += 4) {
        la ^= Feistel(ra, schedule[i], schedule[i + 1]);
        lb ^= Feistel(rb, schedule[i], schedule[i + 1]);
        ra ^= Feistel(la, schedule[i + 2], schedule[i + 3]);
        rb ^= Feistel(lb, schedule[i + 2], schedule[i + 3]);
    }
    a = FinalPermutation(ra, la);
    b = FinalPermutation(rb, lb);
}

}  // namespace

void DoubleBlockTransform(const TwoKeySchedules& schedules, uint8_t data[16]) {
    // Blocks (w0, w1) and (w2, w3); the exchange of w1 and w2 swaps the low half of the first
    // block with the high half of the second.
    uint64_t a = Load64(data), b = Load64(data + 8);
    auto exchange = [&] {
        const uint64_t w1 = a & 0xFFFFFFFFu;
        const uint64_t w2 = b >> 32;
        a = (a & 0xFFFFFFFF00000000u) | w2;
        b = (w1 << 32) | (b & 0xFFFFFFFFu);
    };
    CryptPair(schedules.s1, a, b);
    exchange();
    CryptPair(schedules.s2, a, b);
    exchange();
    CryptPair(schedules.s3, a, b);
    Store64(data, a);
    Store64(data + 8, b);
}

std::array<uint8_t, 16> KeyFromText(std::string_view keyText) {
    const size_t zero = keyText.find('\0');
    if (zero != std::string_view::npos) keyText = keyText.substr(0, zero);
    std::array<uint8_t, 16> k = kInitialKey;
    for (size_t i = 0; i < keyText.size() && i < k.size(); ++i)
        k[i] ^= static_cast<uint8_t>(static_cast<uint8_t>(keyText[i]) & 0x7Fu);
    // The initial key never changes: its schedules are made once (a thread-safe local static).
    static const TwoKeySchedules initial = MakeTwoKeySchedules(kInitialKey.data(), Direction::Encrypt);
    DoubleBlockTransform(initial, k.data());
    return k;
}

}  // namespace gtquery::des

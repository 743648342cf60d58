// SM4, SM3 and the DES block against the standards' published examples and, where OpenSSL is
// found, against OpenSSL on random inputs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "cipher_test_support.h"
#if GTQ_HAVE_OPENSSL
#include "openssl_reference.h"
#endif
#include "crypto/des.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"

namespace gtquery {
namespace {

using test::FromHex;
using test::Hex;

// The published example uses the same 16 bytes as key and as plaintext, and the block is both
// input and output, so the two block functions have to work in place.
TEST(Sm4, StandardExamples) {
    // GB/T 32907-2016, appendix A: one encryption, and 1 000 000 encryptions in a row.
    const auto key = FromHex("0123456789abcdeffedcba9876543210");
    const Sm4RoundKeys rk = Sm4ExpandKey(key.data());
    uint8_t block[16];
    std::memcpy(block, key.data(), 16);
    Sm4EncryptBlock(rk, block, block);
    EXPECT_EQ(Hex(block, 16), "681edf34d206965e86b3e94f536e4246");
    Sm4DecryptBlock(rk, block, block);
    EXPECT_EQ(Hex(block, 16), "0123456789abcdeffedcba9876543210");

    std::memcpy(block, key.data(), 16);
    // Each pass encrypts the output of the one before under the round keys expanded once above, so
    // a single wrong block anywhere in the chain changes the final value.
    for (int i = 0; i < 1000000; ++i) Sm4EncryptBlock(rk, block, block);
    EXPECT_EQ(Hex(block, 16), "595298c7c6fd271f0402f804c33d3f66");
}

#if GTQ_HAVE_OPENSSL
TEST(Sm4, MatchesOpenSslOnRandomInputs) {
    // The fixed seed draws the same sequence on every run, so the round number in a failure text
    // is enough to find the same inputs again.
    std::mt19937 rng(20240315);
    for (int round = 0; round < 200; ++round) {
        const auto key = test::RandomBytes(rng, 16);
        // The length is 16 to 128 bytes in steps of 16, since the buffer calls refuse a partial
        // block with -2.
        const auto data = test::RandomBytes(rng, 16 * (1 + rng() % 8));
        std::vector<uint8_t> ours(data.size());
        ASSERT_EQ(SM4Encrypt(data.data(), data.size(), ours.data(), key.data()), 0);
        ASSERT_EQ(ours, test::OpenSslSm4Ecb(true, key.data(), data)) << "round " << round;
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(SM4Decrypt(ours.data(), ours.size(), back.data(), key.data()), 0);
        ASSERT_EQ(back, data);
        // Random data now stands in for ciphertext. ECB without padding decrypts any whole block,
        // so decryption is compared on input that did not come from our own encryption. The size
        // check shows that the reference returned every block.
        ASSERT_EQ(test::OpenSslSm4Ecb(false, key.data(), data).size(), data.size());
        std::vector<uint8_t> dec(data.size());
        SM4Decrypt(data.data(), data.size(), dec.data(), key.data());
        ASSERT_EQ(dec, test::OpenSslSm4Ecb(false, key.data(), data));
    }
}
#endif

// A null pointer gives -1, a length that is not a multiple of 16 gives -2, and success is 0. No
// blocks at all also count as success.
TEST(Sm4, BufferResultCodes) {
    uint8_t key[16] = {1}, in[32] = {2}, out[32];
    EXPECT_EQ(SM4Decrypt(nullptr, 16, out, key), -1);
    EXPECT_EQ(SM4Decrypt(in, 16, nullptr, key), -1);
    EXPECT_EQ(SM4Encrypt(in, 16, out, nullptr), -1);
    EXPECT_EQ(SM4Encrypt(in, 15, out, key), -2);
    EXPECT_EQ(SM4Decrypt(in, 17, out, key), -2);
    EXPECT_EQ(SM4Decrypt(in, 0, out, key), 0);
    // ECB: each block on its own, in place allowed.
    std::memcpy(out, in, 32);
    ASSERT_EQ(SM4Encrypt(out, 32, out, key), 0);
    uint8_t single[16];
    // The second input block is all zero bytes while the first starts with 2. Encrypted alone it
    // must equal the second half of the two-block result, which chaining between blocks would
    // break.
    SM4Encrypt(in + 16, 16, single, key);
    EXPECT_EQ(std::memcmp(out + 16, single, 16), 0);
}

TEST(Sm3, StandardExamples) {
    // GB/T 32905-2016, appendix A.
    EXPECT_EQ(Hex(Sm3Hash("abc").data(), 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // Sixteen times four characters is 64 bytes, exactly one SM3 block, so the padding has to go
    // into a second block.
    std::string s;
    for (int i = 0; i < 16; ++i) s += "abcd";
    EXPECT_EQ(Hex(Sm3Hash(s).data(), 32), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

#if GTQ_HAVE_OPENSSL
TEST(Sm3, MatchesOpenSslOnRandomInputsAndSplits) {
    std::mt19937 rng(7);
    // The lengths sit around the 64-byte block edge. Padding takes at least 9 bytes, one marker
    // byte and an 8-byte length: 55 + 9 = 64 still fits one block, 56 needs a second, 119 fills
    // two and 120 needs a third. Length 0 reaches Final without any Update.
    for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
        const auto data = test::RandomBytes(rng, len);
        const auto expected = test::OpenSslSm3(data);
        Sm3 h;
        size_t off = 0;
        while (off < data.size()) {  // uneven pieces exercise the buffering
            // Pieces of 1 to 70 bytes, cut to what is left, can end inside a block, fill it or run
            // past its end.
            const size_t n = std::min<size_t>(data.size() - off, 1 + rng() % 70);
            h.Update(data.data() + off, n);
            off += n;
        }
        EXPECT_EQ(h.Final(), expected) << "length " << len;
        // Final resets: the object hashes again from scratch.
        h.Update(data.data(), data.size());
        EXPECT_EQ(h.Final(), expected);
    }
}
#endif

TEST(Des, FipsKnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // variable plaintext, round 1
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},  // variable plaintext, round 64
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // variable key, round 1
        {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},  // permutation operation
        {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},  // substitution table
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // "Now is t"
    };
    for (const Case& c : cases) {
        const auto key = FromHex(c.key);
        const auto plain = FromHex(c.plain);
        uint8_t out[8];
        // CryptBlock takes no direction of its own: the schedule carries it, so the same call
        // decrypts below with a schedule made for Decrypt.
        des::CryptBlock(des::MakeSchedule(key.data(), des::Direction::Encrypt), plain.data(), out);
        EXPECT_EQ(Hex(out, 8), c.cipher) << c.key;
        uint8_t back[8];
        des::CryptBlock(des::MakeSchedule(key.data(), des::Direction::Decrypt), out, back);
        EXPECT_EQ(Hex(back, 8), c.plain) << c.key;
    }
}

TEST(Des, ParityBitsAreIgnored) {
    const auto key = FromHex("133457799bbcdff1");
    auto flipped = key;
    // DES uses 56 of the 64 key bits and leaves out the lowest bit of each byte. Flipping it turns
    // 0x13 into 0x12, yet the schedules must stay equal.
    for (auto& b : flipped) b ^= 1;
    EXPECT_EQ(des::MakeSchedule(key.data(), des::Direction::Encrypt),
              des::MakeSchedule(flipped.data(), des::Direction::Encrypt));
}

#if GTQ_HAVE_OPENSSL
TEST(Des, MatchesOpenSslOnRandomInputs) {
    std::mt19937 rng(99);
    for (int round = 0; round < 500; ++round) {
        const auto key = test::RandomBytes(rng, 8);
        auto block = test::RandomBytes(rng, 8);
        for (bool encrypt : {true, false}) {
            uint8_t ours[8];
            des::CryptBlock(des::MakeSchedule(key.data(), encrypt ? des::Direction::Encrypt : des::Direction::Decrypt),
                            block.data(), ours);
            // The reference works in place, so it gets a copy; the second direction still needs
            // the untouched block.
            auto reference = block;
            test::OpenSslDes(key.data(), encrypt, reference.data());
            ASSERT_EQ(Hex(ours, 8), Hex(reference.data(), 8)) << "round " << round;
        }
    }
}
#endif

// One DES block of the reference below: OpenSSL's where it is found, else this library's single
// block, whose known answers are checked above.
void ReferenceDesBlock(const uint8_t key[8], bool encrypt, uint8_t block[8]) {
#if GTQ_HAVE_OPENSSL
    test::OpenSslDes(key, encrypt, block);
#else
    // The result goes through a local buffer and back into the block, so callers see the same
    // in-place behaviour in both branches.
    uint8_t out[8];
    des::CryptBlock(des::MakeSchedule(key, encrypt ? des::Direction::Encrypt : des::Direction::Decrypt), block, out);
    std::memcpy(block, out, 8);
#endif
}

// The double-block transform rebuilt from single DES block calls.
void ReferenceDoubleBlock(const uint8_t key[16], bool encrypt, uint8_t data[16]) {
    auto both = [&](const uint8_t* k, bool enc) {
        ReferenceDesBlock(k, enc, data);
        ReferenceDesBlock(k, enc, data + 8);
    };
    auto exchange = [&] {
        // Swaps bytes 4 to 7 with bytes 8 to 11, the right half of the first block with the left
        // half of the second. Without it the two DES blocks would never mix. Doing it twice
        // restores the order.
        for (int i = 0; i < 4; ++i) std::swap(data[4 + i], data[8 + i]);
    };
    // The middle step uses the second key half in the opposite direction. The sequence reads the
    // same from both ends, so calling it with encrypt false undoes each step in reverse order:
    // D(k1), swap, E(k2), swap, D(k1).
    both(key, encrypt);
    exchange();
    both(key + 8, !encrypt);
    exchange();
    both(key, encrypt);
}

// Comparing with the composed form catches a wrong key half or a missing exchange, which the round
// trip at the end could miss because both directions would share the mistake.
TEST(Des, DoubleBlockTransformMatchesComposedSingleBlocks) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const auto key = test::RandomBytes(rng, 16);
        const auto data = test::RandomBytes(rng, 16);
        for (auto dir : {des::Direction::Encrypt, des::Direction::Decrypt}) {
            auto ours = data;
            des::DoubleBlockTransform(des::MakeTwoKeySchedules(key.data(), dir), ours.data());
            auto reference = data;
            ReferenceDoubleBlock(key.data(), dir == des::Direction::Encrypt, reference.data());
            ASSERT_EQ(ours, reference) << "round " << round;
        }
        // Decrypting schedules undo the encrypting ones.
        auto x = data;
        des::DoubleBlockTransform(des::MakeTwoKeySchedules(key.data(), des::Direction::Encrypt), x.data());
        des::DoubleBlockTransform(des::MakeTwoKeySchedules(key.data(), des::Direction::Decrypt), x.data());
        ASSERT_EQ(x, data);
    }
}

TEST(Des, KeyFromText) {
    auto expected = [](const std::string& text) {
        std::array<uint8_t, 16> k = des::kInitialKey;
        // Only the low seven bits of a character enter the key, so 0xE1 counts as 0x61, 'a'. The
        // text must not exceed the 16 key bytes; key bytes past its end keep their initial value.
        for (size_t i = 0; i < text.size(); ++i) k[i] ^= static_cast<uint8_t>(text[i]) & 0x7F;
        // The mixed bytes are then encrypted in place under the initial key itself, so even an
        // empty text does not yield the plain initial key.
        ReferenceDoubleBlock(des::kInitialKey.data(), true, k.data());
        return k;
    };
    EXPECT_EQ(des::KeyFromText(""), expected(""));
    EXPECT_EQ(des::KeyFromText("abc"), expected("abc"));
    EXPECT_EQ(des::KeyFromText("123456789012345"), expected("123456789012345"));
    // The top bit is cleared, and the text ends at its first zero byte.
    EXPECT_EQ(des::KeyFromText("\xE1\x62"), expected("ab"));
    // The explicit length 5 keeps the zero byte and "cd" in the string; built from the bare
    // literal it would already end at "ab" and the cut would go untested.
    EXPECT_EQ(des::KeyFromText(std::string("ab\0cd", 5)), expected("ab"));
}

}  // namespace
}  // namespace gtquery

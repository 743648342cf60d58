/*
 * The caller owns and seeds the generator, so a fixed seed repeats all inputs of a test, while Hex
 * writes two lower-case digits per byte and FromHex reads such text back.
 */
#pragma once
// Byte helpers of the cipher tests: random inputs and hexadecimal text.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace gtquery::test {

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

inline std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::vector<uint8_t> FromHex(const std::string& h) {
    std::vector<uint8_t> v;
    // A last odd digit is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

}  // namespace gtquery::test

#pragma once
// SM3 hash (GB/T 32905-2016).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gtquery {

using Sm3Digest = std::array<uint8_t, 32>;

class Sm3 {
public:
    Sm3();
    void Update(const void* data, size_t length);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    Sm3Digest Final();  // the object is reset afterwards

private:
    void Compress(const uint8_t* block);
    std::array<uint32_t, 8> v_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

Sm3Digest Sm3Hash(std::string_view data);

}  // namespace gtquery

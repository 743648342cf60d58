#pragma once
// The relay's wire form, shared by the Linux relay and its clients on the Windows side: a frame is a
// 4-byte little-endian length and that many bytes; its body is a list of fields, each a 4-byte
// little-endian length and its bytes. A request is [operation, arguments...]; a reply is
// ["ok", values...] or ["error", text].
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::world::relay {

constexpr uint32_t kMaxFrame = 64u << 20;

inline void PutLength(std::string& out, uint32_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(char((n >> (8 * i)) & 0xff));
}

inline uint32_t GetLength(const char* p) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return n;
}

// The frame (length included) of a list of fields.
inline std::string EncodeFrame(const std::vector<std::string>& fields) {
    std::string body;
    for (const auto& f : fields) {
        PutLength(body, uint32_t(f.size()));
        body += f;
    }
    std::string frame;
    PutLength(frame, uint32_t(body.size()));
    return frame + body;
}

// The fields of a frame body; nullopt when a field runs past the body.
inline std::optional<std::vector<std::string>> DecodeBody(const std::string& body) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < body.size()) {
        if (body.size() - pos < 4) return std::nullopt;
        uint32_t n = GetLength(body.data() + pos);
        pos += 4;
        if (n > body.size() - pos) return std::nullopt;
        fields.emplace_back(body, pos, n);
        pos += n;
    }
    return fields;
}

}  // namespace gtquery::world::relay

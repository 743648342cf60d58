#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gtquery::os {

// Read-only INI file in the Windows profile-API manner: sections and keys match in any ASCII case,
// values are trimmed and one pair of surrounding quotes is removed. A missing file reads as empty.
class IniFile {
public:
    static constexpr size_t kMaxIniFileBytes = 1048576;
    // Fails (Failure naming the file) when the file holds more than kMaxIniFileBytes.
    explicit IniFile(const std::string& path);
    static IniFile FromText(const std::string& text);

    const std::string& path() const { return path_; }
    bool exists() const { return exists_; }
    bool HasKey(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Integer value; `def` when missing or not an integer.
    int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def) const;
    std::vector<std::string> Keys(const std::string& section) const;

private:
    IniFile() = default;
    void Parse(const std::string& text);
    std::string path_;
    bool exists_ = false;
    // upper(section) -> ordered (upper(key), original key, value); the first occurrence of a key wins
    struct Entry {
        std::string key;
        std::string value;
    };
    std::map<std::string, std::vector<Entry>> sections_;
};

}  // namespace gtquery::os

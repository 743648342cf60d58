/*
 * Parses INI text into a map from upper-cased section name to that section's entries in file
 * order, and answers lookups from it. The constructor takes the text from a file and FromText
 * takes it directly; both run Parse once, and the lookups then only read. Section names are
 * upper-cased on both sides, while keys keep their spelling and are compared without regard to
 * ASCII case.
 */
#include "platform/os/ini_file.h"

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"

namespace gtquery::os {

IniFile::IniFile(const std::string& path) : path_(path) {
    // No text from ReadFile is not an error: exists_ stays false and lookups give their defaults.
    if (auto text = ReadFile(path, kMaxIniFileBytes)) {
        // Far beyond any settings file: a link to a device or a wrong file, not read on without end.
        if (text->size() > kMaxIniFileBytes)
            throw Failure("设置文件" + path + "大于" + std::to_string(kMaxIniFileBytes / 1048576) +
                          " MB，不予读取（是否指向了设备或别的文件？）");
        exists_ = true;
        Parse(*text);
    }
}

IniFile IniFile::FromText(const std::string& text) {
    IniFile f;
    f.exists_ = true;
    f.Parse(text);
    return f;
}

void IniFile::Parse(const std::string& text) {
    std::string section;
    size_t pos = 0;
    // For "a=1" eol is 3 and pos becomes 4, past the size of 3, which ends the loop even without a
    // final newline.
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = Trim(std::string_view(text).substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // "[Db] x" has close at 3, so two characters are taken and the section is "DB";
            // without a bracket the rest of the line is the name.
            section = UpperAscii(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            sections_[section];
            continue;
        }
        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Without the length test a lone quote mark would count as both ends and be dropped.
        if (value.size() >= 2 &&
            ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        // A repeated header adds to the same list, and keys ahead of any header go under the empty
        // section name.
        auto& entries = sections_[section];
        bool seen = false;
        for (const auto& e : entries) seen = seen || SameTextAscii(e.key, key);
        if (!seen) entries.push_back({key, value});
    }
}

// A key written with nothing after '=' counts as present, so ReadString returns empty text for it,
// not the default.
bool IniFile::HasKey(const std::string& section, const std::string& key) const {
    auto it = sections_.find(UpperAscii(section));
    if (it == sections_.end()) return false;
    for (const auto& e : it->second)
        if (SameTextAscii(e.key, key)) return true;
    return false;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    auto it = sections_.find(UpperAscii(section));
    if (it == sections_.end()) return def;
    for (const auto& e : it->second)
        if (SameTextAscii(e.key, key)) return e.value;
    return def;
}

int64_t IniFile::ReadInteger(const std::string& section, const std::string& key, int64_t def) const {
    if (!HasKey(section, key)) return def;
    return StrToInt64Def(ReadString(section, key, ""), def);
}

std::vector<std::string> IniFile::Keys(const std::string& section) const {
    std::vector<std::string> r;
    auto it = sections_.find(UpperAscii(section));
    if (it != sections_.end())
        for (const auto& e : it->second) r.push_back(e.key);
    return r;
}

}  // namespace gtquery::os

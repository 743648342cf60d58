#pragma once
// An INI-file interface (sections, keys, text values) whose typed reads and writes are built on
// ReadString and WriteString, as the framework's abstract INI file does.
#include <cstdint>
#include <string>
#include <vector>

namespace gtquery {

class TCustomIniFile {
public:
    virtual ~TCustomIniFile() = default;

    virtual std::string ReadString(const std::string& section, const std::string& key, const std::string& def) = 0;
    virtual void WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;

    // A text that is not an integer (decimal, "$hex" or "0xhex") answers the default.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    // Read as an integer: non-zero is true. Written as "1" / "0".
    bool ReadBool(const std::string& section, const std::string& key, bool def);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // A text that is not a number answers the default.
    double ReadFloat(const std::string& section, const std::string& key, double def);
    void WriteFloat(const std::string& section, const std::string& key, double value);

    virtual void ReadSection(const std::string& section, std::vector<std::string>& list) = 0;
    virtual void ReadSections(std::vector<std::string>& list) = 0;
    virtual void ReadSectionValues(const std::string& section, std::vector<std::string>& list) = 0;
    virtual void EraseSection(const std::string& section) = 0;
    virtual void DeleteKey(const std::string& section, const std::string& key) = 0;
    virtual void UpdateFile() = 0;
};

}  // namespace gtquery

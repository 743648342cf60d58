/*
 * Builds typed reads and writes on the two virtual text methods, so a subclass that supplies the
 * storage gets integers, Booleans and floats with it. A text that does not convert gives the
 * caller's default, while a failure of the storage itself travels on.
 */
#include "task/settings/custom_ini_file.h"

#include "common/convert.h"

namespace gtquery {

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) {
    std::string text = ReadString(section, key, "");
    // Rewrites the C prefix to the "$" form: "0x1F" becomes "$1F". A bare "0x" has no digits to
    // keep and stays as it is.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = "$" + text.substr(2);
    return TryStrToInt(text).value_or(def);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& key, bool def) {
    // The default travels as 1 or 0, so a word such as "yes" is no integer and answers the
    // default, while "-1" is true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& section, const std::string& key, double def) {
    const std::string text = ReadString(section, key, "");
    return TryStrToFloat(text).value_or(def);
}

void TCustomIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
    WriteString(section, key, FloatToStr(value));
}

}  // namespace gtquery

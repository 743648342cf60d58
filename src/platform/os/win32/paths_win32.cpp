/*
 * Splits and joins path texts without touching the disk. A colon ends the folder part just as a
 * slash does, so "C:x" splits into "C:" and "x".
 */
#include "platform/os/os.h"

namespace gtquery::os {

const char kPathDelim = '\\';

namespace {
// The Windows API takes '/' as well; paths built by portable code may carry either separator.
constexpr const char* kSeparators = "\\/:";
}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return path;
    return path + kPathDelim;
}

std::string ExtractFilePath(const std::string& path) {
    size_t p = path.find_last_of(kSeparators);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.find_last_of(kSeparators);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t sep = path.find_last_of(kSeparators);
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "a.b\c" with ".x" becomes "a.b\c.x",
    // not "a.x".
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + ext;
    return path.substr(0, dot) + ext;
}

}  // namespace gtquery::os

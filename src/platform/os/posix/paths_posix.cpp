/*
 * Splits and joins paths by looking only at the text, never at the disk.
 */
#include "platform/os/os.h"

namespace gtquery::os {

const char kPathDelim = '/';

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == kPathDelim) return path;
    return path + kPathDelim;
}

std::string ExtractFilePath(const std::string& path) {
    size_t p = path.rfind(kPathDelim);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.rfind(kPathDelim);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t slash = path.rfind(kPathDelim);
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.d/log" with ".ini" has its dot at 2
    // and slash at 4, so it becomes "/a.d/log.ini".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

}  // namespace gtquery::os

/*
 * Answers nullopt for both path conversions on this platform, whatever the path.
 */
#include "platform/wine_paths.h"

namespace gtquery::os {

std::optional<std::string> WineUnixPath(const std::string&) { return std::nullopt; }
std::optional<std::string> WineWindowsPath(const std::string&) { return std::nullopt; }

}  // namespace gtquery::os

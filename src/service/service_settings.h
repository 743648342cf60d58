#pragma once
// Settings of the service module in the task's settings file (TaskSettingsFile(), "gtquery.ini"):
//
//   [Service]
//   FrontEndPrograms=<comma-separated executable file names>   ; empty by default
//
// Under a host whose lower-cased executable file name is in the list, a missing middleware client
// makes loading the task library fail; under any other host it is not an error.
#include <string>
#include <vector>

namespace gtquery {

inline constexpr const char* kServiceSection = "Service";
inline constexpr const char* kServiceFrontEndProgramsName = "FrontEndPrograms";

// The lower-cased, trimmed names of the list (empty entries dropped).
[[nodiscard]] std::vector<std::string> ParseFrontEndPrograms(const std::string& list);

}  // namespace gtquery

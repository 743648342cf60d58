#include "platform/os/environment_variables.h"

#include "platform/os/os.h"

namespace gtquery::os {

std::optional<std::string> ProcessEnvironmentVariables::Get(const std::string& name) const { return GetEnv(name); }

void ProcessEnvironmentVariables::Set(const std::string& name, const std::string& value) { SetEnv(name, value); }

std::optional<std::string> EnvironmentTable::Get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

}  // namespace gtquery::os

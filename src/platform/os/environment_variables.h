#pragma once
// The process's environment variables behind one interface: the wiring hands the production one down,
// a test builds its own table instead of changing the process's.
#include <map>
#include <optional>
#include <string>

namespace gtquery::os {

class EnvironmentVariables {
public:
    virtual ~EnvironmentVariables() = default;
    // nullopt when the variable is not set.
    virtual std::optional<std::string> Get(const std::string& name) const = 0;
    virtual void Set(const std::string& name, const std::string& value) = 0;
};

// The process's own (GetEnv/SetEnv): read at every call, as another part of the process (the host, the
// middleware client) may change them.
class ProcessEnvironmentVariables final : public EnvironmentVariables {
public:
    std::optional<std::string> Get(const std::string& name) const override;
    void Set(const std::string& name, const std::string& value) override;
};

// A table of variables of its own, for a test or a child's environment.
class EnvironmentTable final : public EnvironmentVariables {
public:
    EnvironmentTable() = default;
    explicit EnvironmentTable(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    std::optional<std::string> Get(const std::string& name) const override;
    void Set(const std::string& name, const std::string& value) override { values_[name] = value; }
    void Unset(const std::string& name) { values_.erase(name); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace gtquery::os

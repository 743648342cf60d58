#pragma once
#include <stdexcept>
#include <string>

namespace gtquery {

// The one exception type of the system: a GBK message. Wrappers add their prefixes in front.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// Message of any exception, for wrapping: a Failure's text, a std::exception's what(), or a fixed text.
std::string FailureMessage(const std::exception_ptr& e);

}  // namespace gtquery

#pragma once
// What the task asks of the middleware's services, behind one interface: the production one is
// InvokeService (made in the wiring); a test answers packets of its own.
#include <cstdint>
#include <string>

namespace gtquery {

class Services {
public:
    virtual ~Services() = default;
    // InvokeService's contract: 0 or more = the service ran; negative = failure, reply = error text.
    virtual int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) = 0;
};

}  // namespace gtquery

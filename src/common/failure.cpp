/*
 * Rethrows a captured exception to read its text; null or non-standard exceptions give fixed text.
 */
#include "common/failure.h"

namespace gtquery {

std::string FailureMessage(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
    }
    return "unknown failure";
}

}  // namespace gtquery

#pragma once
// What the row handlers need of the trading database: one-value reads for the duplicate checks, the
// statements that store rows, and the time of storing. The synchronisation object provides the real
// one (the public function library and its gateway query); tests provide their own.
#include <cstdint>
#include <string>
#include <vector>

#include "common/variant.h"

namespace gtquery {

// Called on the pass's thread only. Every method reports failure by throwing `Failure`.
class ICounterRowStore {
public:
    virtual ~ICounterRowStore() = default;
    // The first column of the first row of a SELECT (_FetchSQL with 20, 0, 0).
    virtual Variant FetchValue(const std::string& sql) = 0;
    // The rows of a SELECT through the gateway, every value as text (null as the empty text); the
    // batched writes read a page's stored identities with it.
    virtual std::vector<std::vector<std::string>> FetchRows(const std::string& sql) = 0;
    // A statement that returns no rows; raises " 执行sql失败:" + message + " sql: " + sql.
    virtual void RunSQL(const std::string& sql) = 0;
    // Current time as hhmmss (_kxGetTime).
    virtual int32_t CurrentTime() = 0;
};

}  // namespace gtquery

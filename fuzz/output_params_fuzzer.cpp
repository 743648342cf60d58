// A statement's parameter package: row count and output parameters of every type and kind, and the
// escaping of the package texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "common/failure.h"
#include "gateway/gateway_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    FuzzedDataProvider in(data, size);
    gtquery::TKxParams params;
    const int n = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < n; ++i) {
        gtquery::TKxParam p;
        p.Name = in.ConsumeRandomLengthString(12);
        p.DataType = in.ConsumeIntegralInRange<int>(gtquery::ftUnknown, gtquery::ftFMTBcd);
        p.ParamType = in.ConsumeIntegralInRange<int>(gtquery::ptUnknown, gtquery::ptResult);
        params.push_back(std::move(p));
    }
    const std::string reply = in.ConsumeRemainingBytesAsString();
    (void)gtquery::ReadRowCount(reply);
    try {
        gtquery::ReadOutputParams(reply, params);
        for (const auto& p : params) (void)p.Value.AsString();
    } catch (const gtquery::Failure&) {
    }
    // Escaping is reversed exactly.
    if (gtquery::UnescapeGatewayText(gtquery::EscapeGatewayText(reply)) != reply) __builtin_trap();
    (void)gtquery::UnescapeGatewayText(reply);
    return 0;
}

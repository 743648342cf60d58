// The gateway server's side: a request message taken apart and its signature checked.
#include <cstdint>
#include <string_view>

#include "common/failure.h"
#include "gateway/gateway_package.h"
#include "gateway/gateway_server_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    std::string_view message(reinterpret_cast<const char*>(data), size);
    // These values match the ones make_seeds.cpp signs its requests with; if they differ, the
    // seeds no longer carry signatures made for these settings.
    gtquery::GatewaySignatureSettings settings;
    settings.SeedMultiplier = 69069;
    settings.SeedIncrement = 12345;
    settings.DigitTable = "7305912846";
    // A refused message is a normal outcome, and so is either answer of the signature check.
    try {
        gtquery::TGatewayRequest request = gtquery::ParseGatewayRequest(message);
        (void)gtquery::VerifyGatewaySignature(request, settings);
    } catch (const gtquery::Failure&) {
    }
    return 0;
}

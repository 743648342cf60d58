#pragma once
// What a gateway request takes from its process, built once by the wiring and handed to every dataset:
// the environment variables it reads (WSNADDR, tuxedo_pass, TUXEDO_CONNECTION_TYPE, vc_session_id,
// Sysparameter62395, OperatorID) and sets (WSNADDR, Q72_TRADE_QUERYGATE), the signature settings and
// seed, the trace switches and the call statistics. Nothing in the gateway reaches them otherwise.
#include <cstdint>
#include <optional>
#include <string>

#include "common/thread_annotations.h"
#include "gateway/gateway_package.h"
#include "gateway/query_gate_log.h"
#include "platform/os/environment_variables.h"

namespace gtquery {

// The signature settings, the seed and the trace switches, each read at its first use and then kept.
class TGatewaySettings {
public:
    // The task's own files, named when they are read: the [Gateway] keys of TaskSettingsFile() at the
    // first request (a failed read is not kept, so a later request tries again), the seed from the
    // process id and them, the [QueryGate] switches of ".\trade.ini" in the current directory (a
    // missing file reads as both off).
    TGatewaySettings() = default;
    // Fixed values.
    TGatewaySettings(const GatewaySignatureSettings& signature, uint32_t seed, const TQueryGateSettings& trace);

    const GatewaySignatureSettings& Signature();
    uint32_t Seed();
    const TQueryGateSettings& Trace();

private:
    // The lock only makes the first read safe should two threads race to it.
    Mutex lock_;
    std::optional<GatewaySignatureSettings> signature_ GUARDED_BY(lock_);
    std::optional<uint32_t> seed_ GUARDED_BY(lock_);
    std::optional<TQueryGateSettings> trace_ GUARDED_BY(lock_);
};

// Not owned: the wiring's (or a test's) objects outlive every dataset made with them.
struct GatewayEnv {
    os::EnvironmentVariables& variables;
    TGatewaySettings& settings;
    TGatewayStatistics& statistics;
};

}  // namespace gtquery

#pragma once
// A dataset test's world: a fresh host home, the fake client library bound by name, and a gateway
// environment of its own: a table of variables (none set), fixed signature settings and seed, the
// trace off, statistics from zero.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures/fake_atmi.h"
#include "fixtures/test_application.h"
#include "gateway/gateway_env.h"
#include "gateway/gateway_package.h"
#include "gateway/gateway_settings.h"
#include "gateway/query_gate_log.h"
#include "platform/os/os.h"

namespace gtquery::testing {

inline const GatewaySignatureSettings kTestSignature{69069, 12345, "k7Pq2Zx9Lm"};
inline constexpr uint32_t kTestSeed = 123456789;

class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        vars_.Set("GTQUERY_ATMI_LIBRARY", GTQ_FAKE_ATMI);
        vars_.Set("GTQUERY_MKTVAULT_LIBRARY", GTQ_FAKE_ATMI);
        fake_atmi_reset();
        fake_atmi_set_connect_no(0);
    }
    void Reply(const std::string& data, int result = 0) {
        fake_atmi_push_reply(result, data.data(), static_cast<long>(data.size()));
    }
    static std::string Log() { return fake_atmi_log(); }
    static size_t Count(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }
    // The environment the datasets of the test are made with.
    GatewayEnv Env() { return GatewayEnv{vars_, *settings_, stats_}; }
    // Datasets made after this see the trace switches.
    void UseTrace(const TQueryGateSettings& trace) {
        settings_ = std::make_unique<TGatewaySettings>(kTestSignature, kTestSeed, trace);
    }
    HostHome home_;
    os::EnvironmentTable vars_;
    std::unique_ptr<TGatewaySettings> settings_ =
        std::make_unique<TGatewaySettings>(kTestSignature, kTestSeed, TQueryGateSettings{});
    TGatewayStatistics stats_;
};

}  // namespace gtquery::testing

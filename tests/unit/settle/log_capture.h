#pragma once
// The task-log lines a run writes, in order.
#include <string>
#include <utility>
#include <vector>

#include "common/pass_log.h"

namespace gtquery::testing {

struct LogCapture final : PassLog {
    std::vector<std::pair<int, std::string>> lines;
    void Write(int level, const std::string& text) override { lines.emplace_back(level, text); }
    auto Sink() {
        return [this](int level, const std::string& text) { lines.emplace_back(level, text); };
    }
    std::vector<std::string> At(int level) const {
        std::vector<std::string> r;
        for (const auto& [l, t] : lines)
            if (l == level) r.push_back(t);
        return r;
    }
    bool Has(int level, const std::string& text) const {
        for (const auto& [l, t] : lines)
            if (l == level && t == text) return true;
        return false;
    }
};

}  // namespace gtquery::testing

#include "task/settings/settings_store.h"

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"
#include "task/settings/tran_config.h"

namespace gtquery {

namespace {

constexpr int64_t kMinInterval = 5, kMaxInterval = 32767;

std::atomic<uint64_t>& SaveCounter() {
    static std::atomic<uint64_t> count{0};
    return count;
}

}  // namespace

std::mutex& ConfigLock() {
    static std::mutex lock;
    return lock;
}

void LoadGTQueryConfigOf(int32_t taskNo, const std::string& connectionString, RGTQueryConfig& config) {
    std::lock_guard<std::mutex> hold(ConfigLock());
    TTranConfig store(taskNo, connectionString);
    config.QueryTime = store.ReadString("QueryTime", "openfundgtQueryTime", "600");
    config.OutSettle = store.ReadString("GTOutSettle", "openfundgtoutsettle", "1");
}

void SaveGTQueryConfigOf(int32_t taskNo, const std::string& connectionString,
                         const std::optional<std::string>& intervalText, std::optional<bool> settleChecked) {
    {
        std::lock_guard<std::mutex> hold(ConfigLock());
        TTranConfig store(taskNo, connectionString);
        if (intervalText)
            store.WriteString("QueryTime", "openfundgtQueryTime", std::to_string(IntervalValue(*intervalText)));
        if (settleChecked) store.WriteString("GTOutSettle", "openfundgtoutsettle", *settleChecked ? "-1" : "0");
    }
    ++SaveCounter();
}

int64_t IntervalValue(const std::string& text) { return StrToInt64Def(ReplaceAll(text, ",", ""), 0); }

std::optional<std::string> IntervalRefusal(const std::string& text) {
    const std::string digits = ReplaceAll(text, ",", "");
    bool onlyDigits = !digits.empty() && digits.size() <= 5;
    for (const char c : digits) onlyDigits = onlyDigits && c >= '0' && c <= '9';
    const int64_t value = onlyDigits ? IntervalValue(digits) : 0;
    if (onlyDigits && value >= kMinInterval && value <= kMaxInterval) return std::nullopt;
    return "扫描间隔必须在" + std::to_string(kMinInterval) + "到" + std::to_string(kMaxInterval) + "之间!";
}

uint64_t SettingsSaveCount() { return SaveCounter().load(); }

std::string SettingsSavedMarkerFile(const std::string& home, int32_t taskNo) {
    return home + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim + "settings-" + std::to_string(taskNo) +
           ".saved";
}

}  // namespace gtquery

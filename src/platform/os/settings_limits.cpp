#include "platform/os/settings_limits.h"

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"

namespace gtquery::os {

namespace {

constexpr IntegerSetting kAll[] = {kCounterMaxPages,   kCounterBatchWrites, kCounterWorkers, kSettleInFlight,
                                   kTaskLeaseSeconds,  kLogKeepDays,        kTaskLogLevel,   kFrameworkLogLevel,
                                   kQueryGateWriteSQL, kQueryGateShowStatus};

std::string Range(const IntegerSetting& s) { return std::to_string(s.min) + ".." + std::to_string(s.max); }

}  // namespace

std::vector<IntegerSetting> IntegerSettingsOf(const std::string& file) {
    std::vector<IntegerSetting> r;
    for (const auto& s : kAll)
        if (SameTextAscii(s.file, file)) r.push_back(s);
    return r;
}

std::string IntegerSettingProblem(const IniFile& ini, const IntegerSetting& s) {
    const std::string text = Trim(ini.ReadString(s.section, s.key, ""));
    if (text.empty()) return std::string();
    const std::string named = "设置文件" + ini.path() + "中[" + s.section + "] " + s.key + "=" + text;
    const std::optional<int64_t> value = TryStrToInt64(text);
    if (!value) return named + "不是整数，应在" + Range(s) + "之间";
    if (*value < s.min || *value > s.max) return named + "超出范围" + Range(s);
    return std::string();
}

int64_t ReadIntegerSetting(const IniFile& ini, const IntegerSetting& s) {
    const std::string problem = IntegerSettingProblem(ini, s);
    if (!problem.empty()) throw Failure(problem);
    const std::string text = Trim(ini.ReadString(s.section, s.key, ""));
    return text.empty() ? s.defaultValue : *TryStrToInt64(text);
}

bool ExistsButUnreadable(const std::string& path) {
    if (DirectoryExists(path)) return true;
    return FileExists(path) && !ReadFile(path, 1);
}

}  // namespace gtquery::os

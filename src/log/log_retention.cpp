#include "log/log_retention.h"

#include <filesystem>
#include <regex>
#include <system_error>

#include "common/convert.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

// Days since 1899-12-30 of a yyyymmdd date; nullopt for a date that is none (20240230).
std::optional<int64_t> DayNumber(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1900) return std::nullopt;
    try {
        return static_cast<int64_t>(EncodeDate(year, month, day));
    } catch (...) {
        return std::nullopt;  // 2024-02-30
    }
}

std::filesystem::path FromUtf8(const std::string& text) { return std::u8string(text.begin(), text.end()); }

std::string ToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

int RemoveOldDailyLogs(const std::vector<DailyLogFamily>& families, int32_t today, int32_t keepDays) {
    if (keepDays <= 0) return 0;
    const auto todayNumber = DayNumber(today / 10000, today / 100 % 100, today % 100);
    if (!todayNumber) return 0;
    static const std::regex dated(R"(^(?:.*_)?(\d{4})(-?)(\d{2})\2(\d{2})(?:_\d+)?\.log$)");
    std::vector<std::filesystem::path> old;
    for (const auto& family : families) {
        const std::string prefix = os::GbkToUtf8(family.prefix);
        std::error_code ec;
        for (std::filesystem::directory_iterator it(FromUtf8(os::GbkToUtf8(family.folder)), ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string name = ToUtf8(it->path().filename());
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            std::smatch m;
            const std::string rest = name.substr(prefix.size());
            if (!std::regex_match(rest, m, dated)) continue;
            const auto day = DayNumber(std::stoi(m[1]), std::stoi(m[3]), std::stoi(m[4]));
            if (day && *todayNumber - *day > keepDays) old.push_back(it->path());
        }
    }
    int removed = 0;
    for (const auto& path : old) {
        std::error_code removeError;
        if (std::filesystem::remove(path, removeError)) ++removed;
    }
    return removed;
}

std::vector<DailyLogFamily> TaskDailyLogFamilies(const std::string& home) {
    const std::string logs = home + "Logs" + os::kPathDelim;
    return {{logs + "GTQuery" + os::kPathDelim, "GTQuery查询服务_"}, {logs, "CallService_"}, {logs, "QueryGate_"}};
}

}  // namespace gtquery

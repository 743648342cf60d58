#include "pubfunc_settings.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"

namespace gtquery::pubfunc {

std::string HomeFolder() {
    auto home = os::GetEnv("GTQUERY_HOME");
    if (home && !home->empty()) return os::IncludeTrailingPathDelimiter(*home);
    return os::ExtractFilePath(os::ExecutablePath());
}

std::string SettingsPath() { return HomeFolder() + "q7pubfunc.ini"; }

namespace {

// The settings file as last read, with what identified that version of it.
struct CachedSettings {
    std::mutex lock;
    std::string path;
    int64_t size = -1;
    std::filesystem::file_time_type written{};
    std::shared_ptr<const os::IniFile> ini;  // null until first read; never changed once shared
};

CachedSettings& Cache() {
    static CachedSettings c;
    return c;
}

std::filesystem::path FileSystemPath(const std::string& gbkPath) {
    std::string utf8 = os::GbkToUtf8(gbkPath);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Two writes within the file system's timestamp granularity may leave size and time unchanged: a
// file written this recently is read again on every call.
constexpr auto kSettle = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<const os::IniFile> LoadSettings() {
    const std::string path = SettingsPath();
    std::error_code ec;
    const auto fsPath = FileSystemPath(path);
    const auto written = std::filesystem::last_write_time(fsPath, ec);
    const int64_t size = ec ? -1 : int64_t(std::filesystem::file_size(fsPath, ec));
    CachedSettings& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    const bool settled = !ec && std::filesystem::file_time_type::clock::now() - written > kSettle;
    if (c.ini && settled && c.path == path && c.size == size && c.written == written) return c.ini;
    c.ini = std::make_shared<const os::IniFile>(path);
    c.path = path;
    c.size = ec ? -1 : size;
    c.written = written;
    return c.ini;
}

std::string LoginValue(const os::IniFile& ini, const std::string& key) { return ini.ReadString("Login", key, ""); }

namespace {

// A configured override: all digits and in range, else ignored.
std::optional<int32_t> Override(const os::IniFile& ini, const std::string& key, int32_t low, int32_t high) {
    std::string text = Trim(ini.ReadString("Clock", key, ""));
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    auto v = TryStrToInt(text);
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

}  // namespace

int32_t CurrentDate(const os::IniFile& ini) {
    if (auto v = Override(ini, "Today", 19000101, 99991231)) return *v;
    int y = 0, m = 0, d = 0;
    DecodeDate(os::NowLocal(), y, m, d);
    return y * 10000 + m * 100 + d;
}

int32_t CurrentTime(const os::IniFile& ini) {
    if (auto v = Override(ini, "Now", 0, 235959)) return *v;
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(os::NowLocal(), h, n, s, ms);
    return h * 10000 + n * 100 + s;
}

}  // namespace gtquery::pubfunc

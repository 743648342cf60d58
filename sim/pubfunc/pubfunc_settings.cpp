#include "pubfunc_settings.h"

#include <memory>
#include <mutex>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/file_snapshot.h"
#include "platform/os/os.h"
#include "settings_watch.h"

namespace gtquery::pubfunc {

std::string HomeFolder() {
    auto home = os::GetEnv("GTQUERY_HOME");
    if (home && !home->empty()) return os::IncludeTrailingPathDelimiter(*home);
    return os::ExtractFilePath(os::ExecutablePath());
}

std::string SettingsPath() { return HomeFolder() + "q7pubfunc.ini"; }

namespace {

// The snapshot of the file, and a watch that tells when it need not be looked at again: a pass reads
// a value or the clock per row, and a stat per call cost more than the rest of the call.
struct Settings {
    std::mutex lock;  // guards what follows
    os::FileSnapshot<os::IniFile> snapshot;
    SettingsWatch watch;
    std::string watchedPath;
    std::shared_ptr<const os::IniFile> value;  // made after the watch began, while it is quiet
};

}  // namespace

std::shared_ptr<const os::IniFile> LoadSettings() {
    static Settings settings;
    const std::string path = SettingsPath();
    std::lock_guard<std::mutex> g(settings.lock);
    if (settings.value && path == settings.watchedPath && settings.watch.Quiet()) return settings.value;
    settings.value.reset();
    settings.watchedPath.clear();
    const bool watched = settings.watch.Watch(path);
    auto value = settings.snapshot.Get(path, [&] { return os::IniFile(path); });
    if (watched) {
        settings.value = value;
        settings.watchedPath = path;
    }
    return value;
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

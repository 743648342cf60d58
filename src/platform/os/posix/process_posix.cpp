#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/gbk_text.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "platform/os/os_internal.h"

namespace gtquery::os {

void SetEnv(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(detail::EnvironmentLock());
    ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) {
    std::lock_guard<std::mutex> g(detail::EnvironmentLock());
    ::unsetenv(name.c_str());
}

// Valid only directly after the failed call, since later calls may change errno.
int LastErrorCode() { return errno; }

std::string SystemErrorMessage(int code) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return Utf8ToGbk(text ? text : "");
}

std::string ExecutablePath() {
    char buf[PATH_MAX + 1];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return "";
    return Utf8ToGbk(std::string(buf, size_t(n)));
}

bool ProcessRunning(uint32_t pid) {
    if (pid == 0 || pid > uint32_t(INT32_MAX)) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> FileNamesInFolder(const std::string& folder) {
    std::vector<std::string> names;
    const std::string native = GbkToUtf8(folder);
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return names;
    const std::string prefix = native.empty() || native.back() == '/' ? native : native + "/";
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (::stat((prefix + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(Utf8ToGbk(e->d_name));
    }
    ::closedir(dir);
    return names;
}

std::string CurrentDirectory() {
    char buf[PATH_MAX + 1];
    if (!getcwd(buf, sizeof buf)) return "";
    return Utf8ToGbk(buf);
}

std::string UserSettingsFile() {
    std::string base;
    if (auto x = GetEnv("XDG_CONFIG_HOME"); x && !x->empty()) {
        base = *x;
    } else {
        // An empty XDG_CONFIG_HOME counts as unset.
        base = GetEnv("HOME").value_or("") + "/.config";
    }
    return Utf8ToGbk(base) + "/trade/login.ini";
}

std::optional<std::string> ReadUserSetting(const std::string& section, const std::string& key) {
    IniFile ini(UserSettingsFile());
    if (!ini.HasKey(section, key)) return std::nullopt;
    return ini.ReadString(section, key, "");
}

// The file is rewritten line by line: other sections, keys and comments stay as they are.
bool WriteUserSetting(const std::string& section, const std::string& key, const std::optional<std::string>& value) {
    const std::string path = UserSettingsFile();
    std::vector<std::string> lines;
    if (auto text = ReadFile(path)) {
        size_t start = 0;
        while (start < text->size()) {
            size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
    }
    // Text after the closing bracket is ignored: "[db] x" gives "db". Any other line gives
    // nullopt.
    auto sectionName = [](const std::string& line) -> std::optional<std::string> {
        const std::string t = Trim(line);
        if (t.size() < 2 || t.front() != '[' || t.find(']') == std::string::npos) return std::nullopt;
        return Trim(t.substr(1, t.find(']') - 1));
    };
    // Where a new key goes: after the last non-blank line of the section. With "[a]", "x=1", "",
    // "[b]", a new key in a gets index 2, and the blank line still separates the sections.
    size_t insertAt = lines.size();
    bool inSection = false, sectionFound = false, done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto name = sectionName(lines[i])) {
            // The next header ends the search, so only the first section of that name is edited.
            if (inSection) break;
            inSection = SameTextAscii(*name, section);
            if (inSection) {
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        const size_t eq = lines[i].find('=');
        if (eq != std::string::npos && SameTextAscii(Trim(lines[i].substr(0, eq)), key)) {
            if (value)
                lines[i] = key + "=" + *value;
            else
                lines.erase(lines.begin() + std::ptrdiff_t(i));
            done = true;
        } else if (!Trim(lines[i]).empty()) {
            insertAt = i + 1;
        }
    }
    // Without a value the call is a removal, and a key that was not found needs no change to the
    // lines.
    if (!done && value) {
        if (!sectionFound) {
            lines.push_back("[" + section + "]");
            insertAt = lines.size();
        }
        lines.insert(lines.begin() + std::ptrdiff_t(insertAt), key + "=" + *value);
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    ForceDirectories(ExtractFilePath(path));
    return WriteFile(path, out, 0600);
}

bool ReplaceProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must stay alive until execv; execv also
    // needs the null entry that ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv failed; on success the new program has taken over and no destructor
    // here runs.
    return false;
}

}  // namespace gtquery::os

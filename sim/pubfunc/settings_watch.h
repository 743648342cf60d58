#pragma once
// Whether the settings file may have changed since it was last read, asked of the system's change
// notification instead of a stat of the file on every call. Where the system offers none the watch
// never reports quiet, and every call looks at the file as before.
#include <memory>
#include <string>

namespace gtquery::pubfunc {

class SettingsWatch {
public:
    SettingsWatch();
    ~SettingsWatch();
    SettingsWatch(const SettingsWatch&) = delete;
    SettingsWatch& operator=(const SettingsWatch&) = delete;

    // Watches the file at path (GBK) and its folder (moved away or removed), forgetting what came
    // before. Call it before reading the file: a change after it is reported.
    // False when the file cannot be watched (missing, or no notification on this system).
    bool Watch(const std::string& path);
    // True when nothing has touched the watched file since Watch; once it has answered false it keeps
    // doing so until the next Watch.
    bool Quiet();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace gtquery::pubfunc

// The settings watch where the system offers no change notification used here: never quiet.
#include "settings_watch.h"

namespace gtquery::pubfunc {

struct SettingsWatch::State {};

SettingsWatch::SettingsWatch() = default;
SettingsWatch::~SettingsWatch() = default;
bool SettingsWatch::Watch(const std::string&) { return false; }
bool SettingsWatch::Quiet() { return false; }

}  // namespace gtquery::pubfunc

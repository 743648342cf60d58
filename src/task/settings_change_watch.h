#pragma once
// The run loop's sign that the task's settings were saved since it last looked: a save in this process
// (the settings dialog) or one that gtquery-host --config set made for this task number and home.
#include <cstdint>
#include <functional>
#include <string>

namespace gtquery {

// `home` with its trailing separator. Each call of the answer is cheap (a counter and one small file):
// it runs at every check of the loop.
std::function<bool()> SettingsChangeWatch(const std::string& home, int32_t taskNo);

}  // namespace gtquery

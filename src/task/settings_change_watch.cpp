#include "task/settings_change_watch.h"

#include <memory>

#include "log/task_log.h"
#include "platform/os/os.h"
#include "task/settings/settings_store.h"

namespace gtquery {

std::function<bool()> SettingsChangeWatch(const std::string& home, int32_t taskNo) {
    struct Seen {
        uint64_t saves;
        std::string marker;
    };
    const std::string path = SettingsSavedMarkerFile(home, taskNo);
    // What was saved before the loop started is in its first read already.
    auto seen = std::make_shared<Seen>(Seen{SettingsSaveCount(), os::ReadFile(path, 256).value_or("")});
    return [seen, path] {
        const uint64_t saves = SettingsSaveCount();
        std::string marker = os::ReadFile(path, 256).value_or("");
        // The dialog writes its own change to the log; one made elsewhere is said here.
        if (marker != seen->marker) LogTask(0, "任务设置已由gtquery-host --config set保存，重新读取");
        const bool changed = saves != seen->saves || marker != seen->marker;
        seen->saves = saves;
        seen->marker = std::move(marker);
        return changed;
    };
}

}  // namespace gtquery

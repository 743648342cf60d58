#include "world_settings_cache.h"

namespace gtquery::world {

std::shared_ptr<const WorldSettings> WorldSettingsCache::Get() {
    // A missing world fails in Load.
    return snapshot_.Get(folder_ + kWorldIni, [&] { return WorldSettings::Load(folder_); });
}

}  // namespace gtquery::world

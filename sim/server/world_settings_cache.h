#pragma once
// world.ini as the server sees it: read again only when the file has changed, so that a call costs a
// stat instead of an open and a parse while the fault switches can still be flipped between calls.
#include <memory>
#include <string>

#include "platform/file_snapshot.h"
#include "world/world_settings.h"

namespace gtquery::world {

class WorldSettingsCache {
public:
    explicit WorldSettingsCache(std::string folder) : folder_(std::move(folder)) {}
    // The current settings, shared until the file changes (a call copies nothing); fails as
    // WorldSettings::Load does when the world is gone.
    std::shared_ptr<const WorldSettings> Get();

private:
    std::string folder_;  // constant after construction
    os::FileSnapshot<WorldSettings> snapshot_;
};

}  // namespace gtquery::world

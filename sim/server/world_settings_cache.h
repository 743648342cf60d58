#pragma once
// world.ini as the server sees it: read again only when the file has changed, so that a call costs a
// stat instead of an open and a parse while the fault switches can still be flipped between calls.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "world/world_settings.h"

namespace gtquery::world {

class WorldSettingsCache {
public:
    explicit WorldSettingsCache(std::string folder) : folder_(std::move(folder)) {}
    // The current settings, shared until the file changes (a call copies nothing); fails as
    // WorldSettings::Load does when the world is gone.
    std::shared_ptr<const WorldSettings> Get();

private:
    struct Stamp {
        int64_t size = -1, mtimeNs = 0, ctimeNs = 0;
        uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    static bool StampOf(const std::string& path, Stamp& stamp);

    std::string folder_;
    std::mutex lock_;
    bool loaded_ = false;
    Stamp stamp_;
    std::shared_ptr<const WorldSettings> settings_;
};

}  // namespace gtquery::world

#include "world_settings_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "platform/os/os.h"

namespace gtquery::world {

namespace {

// A file changed twice within the file system's timestamp granularity may keep its stamp: a file
// that changed this recently is read again on every call.
constexpr int64_t kSettleNs = 2'000'000'000;

int64_t Ns(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Ns(t);
}

}  // namespace

bool WorldSettingsCache::StampOf(const std::string& path, Stamp& stamp) {
    struct stat st {};
    if (::stat(os::GbkToUtf8(path).c_str(), &st) != 0) return false;
    stamp.size = int64_t(st.st_size);
    stamp.mtimeNs = Ns(st.st_mtim);
    stamp.ctimeNs = Ns(st.st_ctim);
    stamp.inode = uint64_t(st.st_ino);
    return true;
}

std::shared_ptr<const WorldSettings> WorldSettingsCache::Get() {
    Stamp now;
    const bool present = StampOf(folder_ + kWorldIni, now);
    std::lock_guard<std::mutex> g(lock_);
    const bool settled = present && NowNs() - std::max(now.mtimeNs, now.ctimeNs) > kSettleNs;
    if (loaded_ && settled && now == stamp_) return settings_;
    settings_ = std::make_shared<const WorldSettings>(WorldSettings::Load(folder_));  // a missing world fails here
    stamp_ = now;
    loaded_ = true;
    return settings_;
}

}  // namespace gtquery::world

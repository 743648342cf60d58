// The server's view of world.ini never serves a changed file's old content: a rewrite of the same
// size within one timestamp tick, or one whose write time is put back, is still seen.
#include "server/world_settings_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/os.h"

namespace gtquery::world {
namespace {

namespace fs = std::filesystem;

TEST(WorldSettingsCache, SeesEveryChange) {
    const fs::path dir = fs::temp_directory_path() / ("gtq-wsc-" + std::to_string(os::CurrentProcessId()));
    fs::create_directories(dir);
    const std::string ini = (dir / "world.ini").string();
    auto write = [&](const std::string& accounts) {
        ASSERT_TRUE(
            os::WriteFile(ini, "[Security]\nAppPassword=pw\n[Faults]\nFailingAccounts=" + accounts + "\n", 0600));
    };
    write("11");
    WorldSettingsCache cache(dir.string());
    EXPECT_EQ(cache.Get()->faults.failingAccounts, (std::set<std::string>{"11"}));
    write("22");  // same size, at once
    EXPECT_EQ(cache.Get()->faults.failingAccounts, (std::set<std::string>{"22"}));

    // A file last written long ago, read once; then rewritten with its old write time put back.
    const auto old = fs::last_write_time(ini) - std::chrono::hours(1);
    fs::last_write_time(ini, old);
    EXPECT_EQ(cache.Get()->faults.failingAccounts, (std::set<std::string>{"22"}));
    EXPECT_EQ(cache.Get()->appPassword, "pw");
    write("33");
    fs::last_write_time(ini, old);
    EXPECT_EQ(cache.Get()->faults.failingAccounts, (std::set<std::string>{"33"}));

    fs::remove_all(dir);
    EXPECT_THROW(cache.Get(), std::exception);
}

}  // namespace
}  // namespace gtquery::world

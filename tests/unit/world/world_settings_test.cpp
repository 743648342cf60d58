/*
 * Writes a world.ini with both sound and malformed fault entries, loads it, and checks what
 * survives parsing and that loading throws once the folder is gone.
 */
#include "world/world_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/os.h"

namespace gtquery::world {
namespace {

TEST(WorldSettings, FaultSwitchesAreParsedAndBounded) {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("gtq-ws-" + std::to_string(os::CurrentProcessId()))).string();
    std::filesystem::create_directories(dir);
    os::WriteFile(dir + "/world.ini",
                  "[World]\nDate=20240105\n[Security]\nAppPassword=pw\n[Faults]\nFailingAccounts= 1 , 2,,\n"
                  "MalformedAccounts=3\nSlowServices=svc_a:250, svc_b:x, svc_c:-5, svc_d:99999999, nocolon\n"
                  "LockedSettlements=11,12\nIgnorePositionStr=1\n",
                  0600);
    auto s = WorldSettings::Load(dir);
    EXPECT_EQ(s.folder, dir + "/");
    EXPECT_EQ(s.appPassword, "pw");
    EXPECT_EQ(s.businessDate, 20240105);
    // Blanks around an entry are trimmed and empty entries dropped, so " 1 , 2,," yields just 1
    // and 2.
    EXPECT_EQ(s.faults.failingAccounts, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(s.faults.malformedAccounts, (std::set<std::string>{"3"}));
    // svc_b has no number, svc_c is negative and nocolon has no delay, so all three are dropped;
    // svc_d is kept, but its 99999999 is cut to the upper bound of 600000.
    EXPECT_EQ(s.faults.slowServices, (std::map<std::string, int>{{"svc_a", 250}, {"svc_d", 600000}}));
    EXPECT_EQ(s.faults.lockedSettlements, (std::set<std::string>{"11", "12"}));
    EXPECT_TRUE(s.faults.ignorePositionStr);
    std::filesystem::remove_all(dir);
    EXPECT_THROW(WorldSettings::Load(dir), std::exception);
}

}  // namespace
}  // namespace gtquery::world

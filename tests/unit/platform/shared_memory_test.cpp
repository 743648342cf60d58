// Named shared memory: a block of the name left behind by a killed process is replaced.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/os/os.h"

using namespace gtquery;

#ifndef _WIN32
TEST(SharedMemory, AStaleBlockOfTheNameIsReplacedByAPrivateOne) {
    const std::string name = "GtqStaleShmTest" + std::to_string(os::CurrentProcessId());
    auto stale = os::SharedMemory::Create(name, 64);  // never unlinked: its process was killed
    ASSERT_NE(stale, nullptr);
    std::strcpy(stale->data(), "old connection string");
    const std::filesystem::path file = "/dev/shm/" + name;
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::permissions(file, std::filesystem::perms(0666));  // open to everybody

    auto fresh = os::SharedMemory::Create(name, 64);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::string(fresh->data()), "");  // a new block, not the old one's contents
    std::strcpy(fresh->data(), "new");
    EXPECT_EQ(std::string(stale->data()), "old connection string");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
    bool opened = false;
    auto reader = os::SharedMemory::Open(name, 64, &opened);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(std::string(reader->data()), "new");
    reader.reset();
    fresh.reset();
    stale.reset();
}
#endif

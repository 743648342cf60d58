/*
 * Checks that section and key names match in any case, that spaces and quotes around a value are
 * stripped, and that an absent file only reports false.
 */
#include <gtest/gtest.h>

#include "platform/os/ini_file.h"

using namespace gtquery::os;

TEST(IniFile, ProfileRules) {
    auto ini = IniFile::FromText("; c\n[Log]\nLogLevel = 5 \r\nName=\"quoted\"\nlogLevel=9\n[other]\nx=1\n");
    EXPECT_EQ(ini.ReadInteger("LOG", "loglevel", 0), 5);  // first occurrence wins, any case
    EXPECT_EQ(ini.ReadString("log", "name", ""), "quoted");
    EXPECT_EQ(ini.ReadString("log", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("other", "x", 0), 1);
    EXPECT_FALSE(IniFile("/nonexistent/file.ini").exists());
}

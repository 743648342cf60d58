#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "platform/os/secrets_file.h"

using namespace gtquery::os;

TEST(IniFile, ProfileRules) {
    auto ini = IniFile::FromText("; c\n[Log]\nLogLevel = 5 \r\nName=\"quoted\"\nlogLevel=9\n[other]\nx=1\n");
    EXPECT_EQ(ini.ReadInteger("LOG", "loglevel", 0), 5);  // first occurrence wins, any case
    EXPECT_EQ(ini.ReadString("log", "name", ""), "quoted");
    EXPECT_EQ(ini.ReadString("log", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("other", "x", 0), 1);
    EXPECT_FALSE(IniFile("/nonexistent/file.ini").exists());
}

namespace {

// A fresh temporary folder of this test, removed at the end.
struct TempDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("gtq_ini_" + std::to_string(gtquery::os::CurrentProcessId()) + "_" + std::to_string(std::random_device{}()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

std::string FailureText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// A settings file far beyond any real one is refused with a text naming it, not read on without end.
TEST(IniFile, RefusesAFileAboveOneMegabyte) {
    TempDir dir;
    const std::string fits = dir.File("fits.ini"), big = dir.File("big.ini");
    ASSERT_TRUE(WriteFile(fits, "[A]\nx=1\n;" + std::string(IniFile::kMaxIniFileBytes - 9, 'c')));
    ASSERT_EQ(FileSize(fits), int64_t(IniFile::kMaxIniFileBytes));
    EXPECT_EQ(IniFile(fits).ReadInteger("A", "x", 0), 1);
    ASSERT_TRUE(WriteFile(big, std::string(IniFile::kMaxIniFileBytes + 1, ';')));
    const std::string m = FailureText([&] { IniFile{big}; });
    EXPECT_NE(m.find(big), std::string::npos) << m;
#ifndef _WIN32
    // A settings file linked to a device that never ends.
    std::filesystem::create_symlink("/dev/zero", dir.path / "zero.ini");
    EXPECT_NE(FailureText([&] { IniFile{dir.File("zero.ini")}; }).find("zero.ini"), std::string::npos);
#endif
}

// Secrets files are read only when only their owner can reach them (POSIX); the refusal names the
// file, its mode and the mode to set.
TEST(SecretsFile, RefusesAFileOthersCanRead) {
    TempDir dir;
    const std::string file = dir.File("gtquery.ini");
    EXPECT_EQ(SecretsFileProblem(file), "");  // missing: nothing to refuse
    ASSERT_TRUE(WriteFile(file, "[Cipher]\nBaseKey1=00\n", 0600));
    EXPECT_EQ(SecretsFileProblem(file), "");
    EXPECT_EQ(ReadSecretsFile(file).ReadString("Cipher", "BaseKey1", ""), "00");
#ifndef _WIN32
    for (unsigned mode : {0644u, 0640u, 0604u, 0660u}) {
        std::filesystem::permissions(file, std::filesystem::perms(mode));
        const std::string m = SecretsFileProblem(file);
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        EXPECT_NE(m.find(file), std::string::npos) << m;
        EXPECT_NE(m.find(octal), std::string::npos) << m;
        EXPECT_NE(m.find("chmod 600"), std::string::npos) << m;
        EXPECT_EQ(FailureText([&] { ReadSecretsFile(file); }), m);
    }
    std::filesystem::permissions(file, std::filesystem::perms(0400));
    EXPECT_EQ(SecretsFileProblem(file), "");
#endif
}

// tradesim.log keeps every line in the order of its stamps: a line written soon (a client's last
// event, with no reply after it) reaches the file by itself, ahead of any later line, and none is
// lost when the log closes.
#include "server/server_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/wait.h"
#include "platform/os/os.h"

namespace gtquery::world {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) { return os::ReadFile(path).value_or(""); }

// The texts of the lines, without their stamps.
std::vector<std::string> Texts(const std::string& log) {
    std::vector<std::string> out;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) break;
        out.push_back(log.substr(at + 24, end - at - 24));  // "YYYY-MM-DD HH:MM:SS.mmm "
        at = end + 1;
    }
    return out;
}

TEST(ServerLog, LinesWrittenSoonReachTheFileInOrder) {
    const fs::path dir = fs::temp_directory_path() / ("gtq-slog-" + std::to_string(os::CurrentProcessId()));
    fs::create_directories(dir);
    const std::string path = (dir / "tradesim.log").string();
    {
        ServerLog log(path);
        log.Write("a");
        EXPECT_EQ(Texts(Read(path)), (std::vector<std::string>{"a"}));  // there at once
        log.WriteSoon("b");
        ASSERT_TRUE(testing::WaitUntil([&] { return Texts(Read(path)).size() == 2; }));
        log.WriteSoon("c");
        log.WriteSoon("d");
        log.Write("e");  // takes the waiting lines with it
        EXPECT_EQ(Texts(Read(path)), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
        log.WriteSoon("f");
    }
    EXPECT_EQ(Texts(Read(path)), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gtquery::world

#pragma once
// A fresh SQLite file in a private temporary folder, reached through the SQLite3 ODBC driver.
#include <atomic>
#include <filesystem>
#include <string>

#include "fixtures/linux_paths.h"
#include "platform/os/os.h"

namespace gtquery::testing {

class TempSqlite {
public:
    TempSqlite() {
        static std::atomic<int> serial{0};
        const std::string name =
            "gtq_localdb_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial);
#ifdef _WIN32
        // Relative to the working folder with '/' separators: the ODBC driver may be a Unix one
        // behind a compatibility layer, which reads a drive-letter path as a plain file name.
        dir_ = std::filesystem::path(name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "local.db").generic_string();
#else
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "local.db").string();
#endif
    }
    ~TempSqlite() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempSqlite(const TempSqlite&) = delete;
    TempSqlite& operator=(const TempSqlite&) = delete;

    const std::string& path() const { return path_; }
    std::string ConnectionString() const {
        return "DRIVER=SQLite3;Database=" + testing::LinuxPathOf(path_) + ";Timeout=5000";
    }

private:
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace gtquery::testing

#pragma once
// A fresh SQLite file in a private temporary folder, reached through the SQLite3 ODBC driver.
#include <atomic>
#include <filesystem>
#include <string>

#include "platform/os/os.h"

namespace gtquery::testing {

class TempSqlite {
public:
    TempSqlite() {
        static std::atomic<int> serial{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("gtq_localdb_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "local.db").string();
    }
    ~TempSqlite() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempSqlite(const TempSqlite&) = delete;
    TempSqlite& operator=(const TempSqlite&) = delete;

    const std::string& path() const { return path_; }
    std::string ConnectionString() const { return "DRIVER=SQLite3;Database=" + path_ + ";Timeout=5000"; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace gtquery::testing

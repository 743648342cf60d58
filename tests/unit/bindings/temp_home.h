/*
 * Creates an empty folder, redirects the host's home variable to it, and undoes both on
 * destruction. The variable belongs to the whole process, so objects that overlap must end in
 * reverse order of creation, or a stale folder is restored.
 */
#pragma once
// A private host home folder for the stand-ins: GTQUERY_HOME points at it while the object lives.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/os.h"

namespace gtquery::testing {

class TempHome {
public:
    TempHome() {
        static std::atomic<int> serial{0};
        // The process id keeps parallel test runs apart, the serial number keeps objects of one
        // process apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("gtq_bindings_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        previous_ = os::GetEnv("GTQUERY_HOME").value_or("");
        os::SetEnv("GTQUERY_HOME", dir_.string());
    }
    ~TempHome() {
        os::SetEnv("GTQUERY_HOME", previous_);
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::filesystem::path dir_;
    std::string previous_;
};

}  // namespace gtquery::testing

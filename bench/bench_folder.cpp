/*
 * Makes a uniquely named folder, adds up its file sizes and deletes it, with the path set by the
 * constructor shared by the other two methods.
 */
#include "bench_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace gtquery::bench {

TempFolder::TempFolder(const std::string& prefix) {
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter separates folders made within one clock tick.
    fs::path p = fs::temp_directory_path() / (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(p);
    path_ = p.string() + "/";
}

TempFolder::~TempFolder() {
    // The error code keeps a failed delete from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

uintmax_t TempFolder::TotalBytes() const {
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
        std::error_code sec;
        if (e.is_regular_file(sec)) {
            const uintmax_t n = e.file_size(sec);
            if (!sec) total += n;
        }
    }
    return total;
}

}  // namespace gtquery::bench

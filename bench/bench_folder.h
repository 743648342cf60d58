#pragma once
// A fresh folder under the system's temp folder, removed with everything in it at destruction.
#include <cstdint>
#include <string>

namespace gtquery::bench {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }  // ends with '/'
    // Sum of the sizes of the files in the folder.
    uintmax_t TotalBytes() const;

private:
    std::string path_;
};

}  // namespace gtquery::bench

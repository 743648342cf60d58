#pragma once
// gtquery-host --follow HOME: the task log as it grows, in UTF-8, from one day's file to the next (the
// log is GBK and a new file begins each day, so `tail -f | iconv` shows nothing until the end of a file
// and stops at midnight).
#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace gtquery::host {

class TaskLogFollower {
public:
    // folder: the task log's folder (GBK, trailing separator); today: the local date as "YYYY-MM-DD".
    TaskLogFollower(std::string folder, std::function<std::string()> today);

    // Starts at the last `lines` lines of today's file (or at its beginning when it is shorter).
    void Start(int lines);
    // What was written since the last call: whole lines only, GBK turned to UTF-8, the packets' element
    // byte 0x01 shown as '|'. Moves on to the next day's file once that exists (after the rest of the
    // old one); a file moved aside at its size limit is read to its end first.
    std::string Poll();

    const std::string& CurrentPath() const { return path_; }

private:
    std::string FileOf(const std::string& date) const;
    std::string AsideOf(const std::string& date, int n) const;
    int Asides() const;  // how many files of the current date were moved aside (_1, _2, ...)
    std::string ReadFrom(const std::string& path, int64_t from, int64_t& end) const;
    std::string Lines(bool flushPartial);

    const std::string folder_;
    const std::function<std::string()> today_;
    std::string date_;
    std::string path_;
    int64_t offset_ = 0;
    int asides_ = 0;
    std::string pending_;  // bytes after the last line end read so far
};

// Follows the task log under `home` (UTF-8 as given) until `stop` is set, polling every 200 ms; `today`
// gives the local date as "YYYY-MM-DD". 2 when the home does not exist.
int FollowTaskLog(const std::string& home, std::ostream& out, const std::atomic<bool>& stop,
                  const std::function<std::string()>& today);

}  // namespace gtquery::host

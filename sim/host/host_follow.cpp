#include "host_follow.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/os/os.h"

namespace gtquery::host {

namespace {

constexpr uint32_t kPollMs = 200;
constexpr int64_t kTailBytes = 65536;

std::filesystem::path Native(const std::string& gbk) {
    const std::string utf8 = os::GbkToUtf8(gbk);
    return std::u8string(utf8.begin(), utf8.end());
}

int64_t SizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(Native(path), ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace

TaskLogFollower::TaskLogFollower(std::string folder, std::function<std::string()> today)
    : folder_(std::move(folder)), today_(std::move(today)) {}

std::string TaskLogFollower::FileOf(const std::string& date) const {
    return folder_ + "GTQuery查询服务_" + date + ".log";
}

std::string TaskLogFollower::ReadFrom(const std::string& path, int64_t from, int64_t& end) const {
    end = from;
    std::ifstream in(Native(path), std::ios::binary);
    if (!in) return std::string();
    in.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in.tellg());
    if (size <= from) return std::string();
    std::string bytes(static_cast<size_t>(size - from), '\0');
    in.seekg(from);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    end = from + static_cast<int64_t>(bytes.size());
    return bytes;
}

void TaskLogFollower::Start(int lines) {
    date_ = today_();
    path_ = FileOf(date_);
    asides_ = Asides();
    pending_.clear();
    // The last lines lie in the file's tail; a day's file may be 100 MB.
    const int64_t size = SizeOf(path_);
    const int64_t from = size > kTailBytes ? size - kTailBytes : 0;
    int64_t end = 0;
    const std::string tail = ReadFrom(path_, from, end);
    // Back from the end to the start of the last `lines` lines: the final line end closes the last one.
    size_t start = 0;
    size_t i = tail.size();
    if (i > 0 && tail[i - 1] == '\n') --i;
    bool found = false;
    for (int seen = 0; i > 0;) {
        --i;
        if (tail[i] == '\n' && ++seen == lines) {
            start = i + 1;
            found = true;
            break;
        }
    }
    // Within a cut tail the first line is likely a part of one: it is left out.
    if (!found && from > 0) {
        const size_t first = tail.find('\n');
        start = first == std::string::npos ? tail.size() : first + 1;
    }
    start += static_cast<size_t>(from);
    offset_ = static_cast<int64_t>(start);
}

std::string TaskLogFollower::Lines(bool flushPartial) {
    size_t cut = pending_.rfind('\n');
    std::string whole;
    if (cut != std::string::npos) {
        whole = pending_.substr(0, cut + 1);
        pending_.erase(0, cut + 1);
    }
    if (flushPartial && !pending_.empty()) {
        whole += pending_ + "\n";
        pending_.clear();
    }
    std::string text;
    text.reserve(whole.size());
    for (const char c : whole) {
        if (c == '\r') continue;
        text += c == '\x01' ? '|' : c;
    }
    // GBK bytes of a line never straddle a cut at a line end: whole lines convert on their own.
    return os::GbkToUtf8(text);
}

int TaskLogFollower::Asides() const {
    int n = 0;
    while (SizeOf(AsideOf(date_, n + 1)) >= 0) ++n;
    return n;
}

std::string TaskLogFollower::AsideOf(const std::string& date, int n) const {
    return folder_ + "GTQuery查询服务_" + date + "_" + std::to_string(n) + ".log";
}

std::string TaskLogFollower::Poll() {
    std::string out;
    const int asides = Asides();
    if (asides > asides_ || SizeOf(path_) < offset_) {
        // Moved aside at the size limit: the rest of what was read is in the day's newest moved file.
        int64_t end = 0;
        if (asides > 0) pending_ += ReadFrom(AsideOf(date_, asides), offset_, end);
        out += Lines(true);
        offset_ = 0;
        asides_ = asides;
    }
    int64_t end = offset_;
    pending_ += ReadFrom(path_, offset_, end);
    offset_ = end;
    out += Lines(false);
    const std::string today = today_();
    if (today != date_ && SizeOf(FileOf(today)) >= 0) {
        // The old day's last lines first (the writer may have written them after the last look).
        pending_ += ReadFrom(path_, offset_, end);
        out += Lines(true);
        date_ = today;
        path_ = FileOf(today);
        offset_ = 0;
        asides_ = Asides();
        pending_ += ReadFrom(path_, 0, end);
        offset_ = end;
        out += Lines(false);
    }
    return out;
}

int FollowTaskLog(const std::string& home, std::ostream& out, const std::atomic<bool>& stop,
                  const std::function<std::string()>& today) {
    const std::string folder =
        os::IncludeTrailingPathDelimiter(os::Utf8ToGbk(home)) + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim;
    if (!os::DirectoryExists(os::IncludeTrailingPathDelimiter(os::Utf8ToGbk(home)))) {
        std::cerr << "gtquery-host: --follow " << home << ": no such folder" << std::endl;
        return 2;
    }
    TaskLogFollower follower(folder, today);
    follower.Start(10);
    std::cerr << "gtquery-host: following " << os::GbkToUtf8(follower.CurrentPath()) << " (and the days after it)"
              << std::endl;
    while (!stop.load()) {
        const std::string text = follower.Poll();
        if (!text.empty()) out << text << std::flush;
        if (!out) return 1;
        os::SleepMs(kPollMs);
    }
    return 0;
}

}  // namespace gtquery::host

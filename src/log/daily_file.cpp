#include "log/daily_file.h"

#include <algorithm>

#include "common/failure.h"

namespace gtquery {

namespace {

constexpr uint32_t kSizeCheckIntervalMs = 60000;

[[noreturn]] void RaiseLastOSError() {
    int code = os::LastErrorCode();
    throw Failure("System Error.  Code: " + std::to_string(code) + ".\r\n" + os::SystemErrorMessage(code));
}

}  // namespace

DailyFile::DailyFile(std::string baseName, std::string date, double sizeLimitMB, Handle handle,
                     std::shared_ptr<const LogClock> clock, DailyFileRolls rolls)
    : baseName_(std::move(baseName)),
      sizeLimitMB_(sizeLimitMB),
      handleKind_(handle),
      clock_(std::move(clock)),
      rolls_(rolls),
      path_(baseName_ + "_" + date + ".log"),
      date_(std::move(date)),
      rollNumber_(rolls.first) {}

void DailyFile::OpenCurrent() {
    if (handleKind_ == Handle::KeepOpen) {
        if (!handle_.Open(path_)) RaiseLastOSError();
        return;
    }
    if (os::FileExists(path_)) return;
    os::AppendFile f;
    f.Open(path_);
}

void DailyFile::EnsureOpen() {
    if (handleKind_ == Handle::KeepOpen && !handle_.IsOpen()) OpenCurrent();
}

std::string DailyFile::AsideName(int32_t n) const { return baseName_ + "_" + date_ + "_" + std::to_string(n) + ".log"; }

int64_t DailyFile::Measure() const { return handleKind_ == Handle::KeepOpen ? handle_.Size() : os::FileSize(path_); }

bool DailyFile::Full(int64_t pending) const { return double(knownSize_ + pending) > sizeLimitMB_ * 1048576.0; }

bool DailyFile::SizeCheckDue(int64_t pending) const {
    // The unsigned difference stays right across the wrap of the tick count: a last check at
    // 4294967290 and a count of 10 now give 16 ms.
    return uint32_t(clock_->TickCount() - lastSizeCheck_) > kSizeCheckIntervalMs || Full(pending);
}

void DailyFile::CheckSize() {
    const double limit = sizeLimitMB_ * 1048576.0;
    int64_t size = Measure();
    if (size >= 0 && double(size) > limit) {
        handle_.Close();  // a file open here cannot be renamed on Windows
        // The search steps past files left by an earlier run: with _1 and _2 present and the roll
        // number at 1, the file becomes _3 and the next try starts at 4.
        int32_t n = rollNumber_;
        while (os::FileExists(AsideName(n))) ++n;
        if (os::RenameFile(path_, AsideName(n))) rollNumber_ = n + 1;
        OpenCurrent();
        size = Measure();
    }
    // A file that could not be moved aside is measured again at the next timed check, or after
    // another limit's worth of lines.
    knownSize_ = size >= 0 && double(size) <= limit ? size : 0;
    lastSizeCheck_ = clock_->TickCount();
}

bool DailyFile::ChangeDate(const std::string& date) {
    if (date == date_) return false;
    handle_.Close();
    if (rolls_.perDay) rollNumber_ = rolls_.first;
    date_ = date;
    path_ = baseName_ + "_" + date_ + ".log";
    OpenCurrent();
    knownSize_ = std::max<int64_t>(Measure(), 0);
    return true;
}

void DailyFile::Write(const std::string& bytes) {
    if (!TryWrite(bytes)) RaiseLastOSError();
}

bool DailyFile::TryWrite(const std::string& bytes) {
    if (handleKind_ == Handle::KeepOpen) {
        if (!handle_.Write(bytes)) return false;
    } else {
        os::AppendFile f;
        if (!f.Open(path_) || !f.Write(bytes)) return false;
        f.Close();
    }
    knownSize_ += int64_t(bytes.size());
    return true;
}

}  // namespace gtquery

#pragma once
// The daily rolling file of a log, shared by the task log, the framework log and the gateway trace: for
// one base name, the file of a day is base + "_" + date + ".log"; a file grown beyond the size limit is
// moved aside to the first free base + "_" + date + "_" + N + ".log" of that day. The log decides when
// to look and what to write (its line format and file name); this keeps the names, the roll number and
// the size. Used by one thread at a time (its writer, or under the trace lock), so it takes no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "log/log_clock.h"
#include "platform/os/os.h"

namespace gtquery {

// How the numbers of the files moved aside go: the two logs start at 1 each day; the gateway trace
// starts at 0 and runs on across days.
struct DailyFileRolls {
    int32_t first = 1;   // the first number tried
    bool perDay = true;  // a new date starts again at `first`
};

class DailyFile {
public:
    enum class Handle {
        KeepOpen,      // one handle held between writes (the task log)
        OpenPerWrite,  // opened and closed for each write, so others may move or delete the file at any time
    };

    // date: "YYYY-MM-DD" of the first file. Nothing is opened yet (see OpenCurrent).
    DailyFile(std::string baseName, std::string date, double sizeLimitMB, Handle handle,
              std::shared_ptr<const LogClock> clock, DailyFileRolls rolls = {});

    const std::string& BaseName() const { return baseName_; }
    const std::string& Path() const { return path_; }
    const std::string& Date() const { return date_; }
    int32_t RollNumber() const { return rollNumber_; }

    // Makes the current file exist, creating it empty if it is missing. KeepOpen also opens it for
    // appending (shared) and throws Failure with the system's reason when it cannot; OpenPerWrite
    // leaves a failure to the next Write.
    void OpenCurrent();
    // KeepOpen: opens the current file again when a failed reopen left it closed (throws like
    // OpenCurrent). Nothing for OpenPerWrite.
    void EnsureOpen();

    // Whether the bytes known to be in the file plus `pending` bytes about to go there pass the limit.
    [[nodiscard]] bool Full(int64_t pending = 0) const;
    // Whether a size check is due: more than a minute (unsigned tick difference) since the last one,
    // or the file Full(pending) by what was written since, so that a flood of lines within a minute
    // still moves the file aside at the limit.
    [[nodiscard]] bool SizeCheckDue(int64_t pending = 0) const;
    // The size check: measures the file; when it is above the limit, moves it aside (the roll number
    // then follows the name taken) and makes the plain file again. Remembers the tick count.
    void CheckSize();
    // The date of the writing: when it differs from the current file's, the roll number starts again
    // (DailyFileRolls::perDay) and the day's file is made (OpenCurrent). False when the date is the same.
    bool ChangeDate(const std::string& date);
    // Appends the bytes in one write call; throws Failure with the system's reason when it cannot.
    void Write(const std::string& bytes);
    // The same without raising: false when the bytes could not be written (the system's code is the
    // last error). For a writer to which a failing disk or a removed folder is the ordinary case.
    [[nodiscard]] bool TryWrite(const std::string& bytes);

private:
    std::string AsideName(int32_t n) const;
    int64_t Measure() const;  // the file's size, negative when it cannot be read

    // Constant after construction.
    const std::string baseName_;
    const double sizeLimitMB_;
    const Handle handleKind_;
    const std::shared_ptr<const LogClock> clock_;
    const DailyFileRolls rolls_;

    // The current file; changed by ChangeDate and CheckSize.
    std::string path_;
    std::string date_;
    int32_t rollNumber_;          // next number to try when the file is moved aside
    uint32_t lastSizeCheck_ = 0;  // tick count of the last size check
    // Bytes of the file as last measured plus those written since.
    int64_t knownSize_ = 0;
    os::AppendFile handle_;  // KeepOpen only
};

}  // namespace gtquery

#include "host_status.h"

#include <iostream>

#include "platform/os/os.h"
#include "task/status/status_record.h"

namespace gtquery::host {

int PrintStatus(const std::string& home, int32_t taskNo) {
    const std::string folder =
        os::IncludeTrailingPathDelimiter(os::Utf8ToGbk(home)) + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim;
    const std::string path = folder + status::StatusFileName(taskNo);
    const auto text = os::ReadFile(path);
    if (!text) {
        std::cout << "no status record " << os::GbkToLocale(path) << ": task " << taskNo
                  << " has not run under this home" << std::endl;
        return kStatusNone;
    }
    std::string error;
    const auto record = status::ParseStatusJson(*text, error);
    if (!record) {
        std::cout << os::GbkToLocale(path) << " is not a status record: " << error << std::endl;
        return kStatusNone;
    }
    // A record that says the loop goes on, written by a process of this machine that no longer runs:
    // the writer was killed or crashed and could not say so. (A record from another machine is shown
    // as it is: its writer cannot be looked at from here.)
    status::StatusRecord shown = *record;
    const bool dead = !status::IsFinalState(record->state) && record->writerPid != 0 &&
                      record->writerHost == os::HostName() && !os::ProcessRunning(record->writerPid);
    if (dead) {
        shown.state = "dead";
        shown.stateMessage = "process " + std::to_string(record->writerPid) + " ended while the record said " +
                             record->state +
                             (record->passRunning ? " (in pass " + std::to_string(record->passNo) + ")" : "");
    }
    std::cout << os::GbkToLocale(status::DescribeStatus(shown)) << std::flush;
    if (dead) return kStatusDead;
    if (record->state == "failed") return kStatusFailed;
    if (!record->lastPass) return kStatusNone;
    // A pass a stop ended early is no failure.
    return record->lastPass->Failed() ? kStatusFailed : kStatusGood;
}

}  // namespace gtquery::host

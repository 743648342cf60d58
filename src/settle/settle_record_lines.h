#pragma once
// The task-log lines of settlement records, written in the selection's order with each record's lines
// together, however the answers of calls made at once come back. The first record not yet done writes
// its lines as they come (so a serial run logs a request before its call); a later record's lines wait
// until every record before it is done.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/pass_log.h"

namespace gtquery {

class SettleRecordLines {
public:
    explicit SettleRecordLines(PassLog& log) : log_(log) {}

    // A line of the record at `index` (one not yet done).
    void Add(size_t index, int level, std::string text);
    // The record at `index` has all its lines.
    void Done(size_t index);
    // Writes whatever still waits, in order (a run that ends on an error).
    void Flush();

private:
    struct Waiting {
        std::vector<std::pair<int, std::string>> lines;
        bool done = false;
    };
    PassLog& log_;
    size_t head_ = 0;  // the first record not yet done
    std::map<size_t, Waiting> waiting_;
};

}  // namespace gtquery

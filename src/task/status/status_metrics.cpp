// The status record in the Prometheus text exposition format, for the node exporter's textfile
// collector: one file per task, every series labelled with the task number.
#include <algorithm>
#include <cstdio>

#include "task/status/status_record.h"

namespace gtquery::status {

namespace {

// Renders a status record as Prometheus text. RenderMetrics declares each metric with Family and
// then adds its samples, an order the format needs, while Exposition collects the lines and puts
// the task label on every sample. The figures of the last pass appear only once a pass has ended.
class Exposition {
public:
    explicit Exposition(int32_t taskNo) : task_("task=\"" + std::to_string(taskNo) + "\"") {}
    void Family(const char* name, const char* type, const char* help) {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // Extra labels must come ready quoted and follow the task label: task 7 with a table label
    // gives name{task="7",table="TCOUNTEROPENFUNDENT"} value. Values that are not whole numbers
    // use this overload with their text already formatted.
    void Sample(const char* name, const std::string& value, const std::string& labels = "") {
        text_ += std::string(name) + "{" + task_ + (labels.empty() ? "" : "," + labels) + "} " + value + "\n";
    }
    void Sample(const char* name, int64_t value, const std::string& labels = "") {
        Sample(name, std::to_string(value), labels);
    }
    const std::string& Text() const { return text_; }

private:
    std::string task_;
    std::string text_;
};

// Prometheus expects times in seconds; three decimals keep the milliseconds, so 1704677415250
// becomes 1704677415.250.
std::string Seconds(int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", double(ms) / 1000.0);
    return buf;
}

// A label value: backslash, quote and line feed escaped.
std::string Label(const char* name, const std::string& value) {
    std::string out = std::string(name) + "=\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace

std::string RenderMetrics(const StatusRecord& r) {
    Exposition e(r.taskNo);
    e.Family("gtquery_build_info", "gauge", "The version of the task library that writes this file.");
    e.Sample("gtquery_build_info", 1, Label("version", r.version));
    e.Family("gtquery_up", "gauge",
             "1 while the task's process runs its scan loop, whatever its role (see gtquery_state), 0 once the "
             "loop stopped, failed or was refused. A killed process cannot say so: see "
             "gtquery_status_updated_timestamp_seconds.");
    e.Sample("gtquery_up", IsFinalState(r.state) ? 0 : 1);
    e.Family("gtquery_state", "gauge", "1 for the state the task is in, 0 for the others.");
    for (const char* state : kStates) e.Sample("gtquery_state", r.state == state ? 1 : 0, Label("state", state));
    if (std::find(kStates.begin(), kStates.end(), r.state) == kStates.end())
        e.Sample("gtquery_state", 1, Label("state", r.state));
    e.Family("gtquery_status_updated_timestamp_seconds", "gauge",
             "Unix time of this file: rewritten at least every 30 seconds while the loop runs, so that a file "
             "that ages names a writer that is gone.");
    e.Sample("gtquery_status_updated_timestamp_seconds", Seconds(r.updatedMs));
    if (r.nextPassDueMs) {
        e.Family("gtquery_next_pass_due_timestamp_seconds", "gauge",
                 "Unix time at which the next pass is due (it starts at the first check after it).");
        e.Sample("gtquery_next_pass_due_timestamp_seconds", Seconds(r.nextPassDueMs));
    }
    if (!r.waitingFor.empty()) {
        e.Family("gtquery_call_waiting_since_timestamp_seconds", "gauge",
                 "Unix time since which the loop waits for the answer of a middleware service.");
        e.Sample("gtquery_call_waiting_since_timestamp_seconds", Seconds(r.waitingSinceMs),
                 Label("service", r.waitingFor));
    }
    e.Family("gtquery_pass_total", "counter", "Scan passes ended since the task started.");
    e.Sample("gtquery_pass_total", r.passTotal);
    e.Family("gtquery_pass_failed_total", "counter",
             "Scan passes since the task started in which anything failed (an account, the synchronisation, "
             "the liquidation, a settlement).");
    e.Sample("gtquery_pass_failed_total", r.passFailedTotal);
    e.Family("gtquery_rows_stored_total", "counter",
             "Rows stored in the counter mirror tables since the task started.");
    for (size_t i = 0; i < kMirrorTables.size(); ++i)
        e.Sample("gtquery_rows_stored_total", r.rowsStoredTotal[i], std::string("table=\"") + kMirrorTables[i] + "\"");
    e.Family("gtquery_settlements_failed_total", "counter",
             "Pending settlements whose svc_SettleMgt call failed, and settlement runs that ended on an error, "
             "since the task started.");
    e.Sample("gtquery_settlements_failed_total", r.settlementsFailedTotal);
    if (r.lastPass) {
        const PassFigures& p = *r.lastPass;
        e.Family("gtquery_last_pass_end_timestamp_seconds", "gauge", "Unix time at which the last pass ended.");
        e.Sample("gtquery_last_pass_end_timestamp_seconds", Seconds(p.endMs));
        e.Family("gtquery_last_pass_duration_seconds", "gauge", "How long the last pass ran.");
        e.Sample("gtquery_last_pass_duration_seconds", Seconds(p.endMs > p.startMs ? p.endMs - p.startMs : 0));
        e.Family("gtquery_last_pass_success", "gauge", "1 when nothing failed in the last pass.");
        e.Sample("gtquery_last_pass_success", p.Good() ? 1 : 0);
        e.Family("gtquery_last_pass_stopped", "gauge",
                 "1 when a stop ended the last pass before its end and nothing in it failed (not a failure).");
        e.Sample("gtquery_last_pass_stopped", p.Stopped() ? 1 : 0);
        e.Family("gtquery_accounts_failed", "gauge",
                 "Capital accounts whose counter query or import failed in the last pass.");
        e.Sample("gtquery_accounts_failed", int64_t(p.failedAccounts.size()));
        e.Family("gtquery_accounts_store_failed", "gauge",
                 "Capital accounts of the last pass whose rows could not be stored (their counter query succeeded).");
        e.Sample("gtquery_accounts_store_failed", int64_t(p.storeFailedAccounts.size()));
    }
    return e.Text();
}

}  // namespace gtquery::status

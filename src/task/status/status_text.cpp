// The pass's summary line, the record for a person and the masking of secrets.
#include <cstdio>

#include "common/gbk_text.h"
#include "platform/os/os.h"
#include "task/status/status_record.h"

namespace gtquery::status {

namespace {

// Turns the figures of a record into text for people and masks secrets in text. PassSummaryLine
// puts one pass on a single line, while DescribeStatus lists the whole record line by line; both
// take their verdicts from Good and Failed of the record types, so they agree on what counts as a
// failure. WithoutSecrets stands apart from them: it works on a copy of whatever text it is given.
std::string Seconds(int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(ms) / 1000.0);
    return buf;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += (s.empty() ? "" : ",") + i;
    return s;
}

// The number in brackets is the result code, and it can be 0: Failed also holds for a part that
// ran with result 0 but left a message, which reads 失败(0).
std::string PartText(const PartOutcome& p) {
    if (!p.ran) return "未执行";
    return p.Failed() ? "失败(" + std::to_string(p.result) + ")" : "成功";
}

// Masks the value after every `key` (ASCII, case-insensitive) up to one of `ends`.
void MaskAfter(std::string& text, const std::string& key, const std::string& ends) {
    // The search runs on upper-case copies, while the pieces are cut from the original so that its
    // spelling survives. This relies on UpperAscii keeping the length, since positions found in
    // one string are used in the other.
    const std::string upper = UpperAscii(text);
    const std::string upperKey = UpperAscii(key);
    std::string out;
    size_t from = 0;
    for (size_t p = upper.find(upperKey); p != std::string::npos; p = upper.find(upperKey, p + 1)) {
        // A key found inside a value that is already masked is skipped; cutting from there would
        // run backwards.
        if (p < from) continue;
        const size_t valueAt = p + key.size();
        size_t end = text.find_first_of(ends, valueAt);
        if (end == std::string::npos) end = text.size();
        // In "uid=a;pwd=xy;db=b" the key is found at 6, the value starts at 10 and ends at 12,
        // which gives "uid=a;pwd=***" so far; the rest is added by a later match or after the
        // loop.
        out += text.substr(from, valueAt - from) + "***";
        from = end;
    }
    text = out + text.substr(from);
}

void MaskEvery(std::string& text, const std::string& secret) {
    if (secret.size() < 3) return;  // too short to tell from ordinary text
    // The search goes on behind the three asterisks just written, so the replacement is not
    // searched again and the loop ends even for a secret made of asterisks.
    for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 3))
        text.replace(p, secret.size(), "***");
}

}  // namespace

std::string PassSummaryLine(const PassFigures& p) {
    std::string s = "第" + std::to_string(p.passNo) + "次查询柜台数据汇总：" +
                    (p.Good()      ? "成功"
                     : p.Stopped() ? "因停止提前结束"
                                   : "有失败") +
                    "；账户 列出" + std::to_string(p.accountsListed) + " 已查询" + std::to_string(p.accountsQueried) +
                    " 失败" + std::to_string(p.failedAccounts.size());
    if (!p.failedAccounts.empty()) s += "[" + Joined(p.failedAccounts) + "]";
    if (!p.storeFailedAccounts.empty())
        s += " 其中入库失败" + std::to_string(p.storeFailedAccounts.size()) + "[" + Joined(p.storeFailedAccounts) + "]";
    s += "；柜台应答" + std::to_string(p.counterPages) + "页" + std::to_string(p.counterRows) + "行";
    s += "；入库 委托" + std::to_string(p.rowsStored[0]) + " 成交" + std::to_string(p.rowsStored[1]) + " 份额" +
         std::to_string(p.rowsStored[2]);
    s += "；同步" + PartText(p.synchronisation) + "；清算" + PartText(p.liquidation);
    if (p.settlement.ran) {
        s += "；交收 移交" + std::to_string(p.settlement.handedOver) + " 成功" + std::to_string(p.settlement.settled) +
             " 失败" + std::to_string(p.settlement.failed);
        if (!p.settlement.error.empty()) s += " 中断";
    } else {
        s += "；交收未执行";
    }
    if (!p.abortMessage.empty()) s += "；任务异常停止";
    s += "；用时" + Seconds(p.endMs > p.startMs ? p.endMs - p.startMs : 0) + "秒";
    return s;
}

std::string DescribeStatus(const StatusRecord& r) {
    std::string s;
    auto line = [&](const std::string& label, const std::string& value) { s += label + ": " + value + "\n"; };
    line("gtquery", r.version);
    line("task", std::to_string(r.taskNo));
    line("state", r.state + (r.stateMessage.empty() ? "" : " - " + r.stateMessage));
    if (r.writerPid) line("written by", "process " + std::to_string(r.writerPid) + " on " + r.writerHost);
    line("updated", IsoUtc(r.updatedMs));
    if (r.nextPassDueMs) line("next pass due", IsoUtc(r.nextPassDueMs));
    if (r.passRunning) {
        std::string progress = std::to_string(r.passNo) + (r.phase.empty() ? "" : ", " + r.phase) + ", accounts " +
                               std::to_string(r.accountsDone) + " of " + std::to_string(r.accountsTotal);
        if (r.phase == kPhaseSettlement)
            progress +=
                ", settlement records " + std::to_string(r.settlementDone) + " of " + std::to_string(r.settlementTotal);
        line(r.state == "dead" ? "pass when it ended" : "pass running", progress);
    }
    if (!r.waitingFor.empty()) {
        const int64_t waited = r.updatedMs > r.waitingSinceMs ? r.updatedMs - r.waitingSinceMs : 0;
        line("waiting for", r.waitingFor + " since " + IsoUtc(r.waitingSinceMs) + " (" + Seconds(waited) +
                                " s when the record was written)");
    }
    if (!r.lastPass) {
        line("last pass", "none yet");
    } else {
        const PassFigures& p = *r.lastPass;
        line("last pass", std::to_string(p.passNo) +
                              (p.Good()      ? " good"
                               : p.Stopped() ? " stopped"
                                             : " FAILED") +
                              ", " + IsoUtc(p.startMs) + " to " + IsoUtc(p.endMs) + " (" +
                              Seconds(p.endMs - p.startMs) + " s)");
        line("  accounts",
             "listed " + std::to_string(p.accountsListed) + ", queried " + std::to_string(p.accountsQueried) +
                 ", failed " + std::to_string(p.failedAccounts.size()) +
                 (p.failedAccounts.empty() ? "" : " (" + Joined(p.failedAccounts) + ")") +
                 (p.storeFailedAccounts.empty() ? ""
                                                : ", store failed " + std::to_string(p.storeFailedAccounts.size()) +
                                                      " (" + Joined(p.storeFailedAccounts) + ")"));
        line("  counter", std::to_string(p.counterPages) + " pages, " + std::to_string(p.counterRows) + " rows");
        std::string stored;
        for (size_t i = 0; i < kMirrorTables.size(); ++i)
            stored += (i ? ", " : "") + std::string(kMirrorTables[i]) + " " + std::to_string(p.rowsStored[i]);
        line("  rows stored", stored);
        auto part = [&](const char* label, const PartOutcome& o) {
            line(label, !o.ran ? "not run"
                               : (o.Failed() ? "FAILED (" + std::to_string(o.result) + ")" : "ok") +
                                     (o.message.empty() ? "" : " - " + o.message));
        };
        part("  synchronisation", p.synchronisation);
        part("  liquidation", p.liquidation);
        if (!p.settlement.ran) {
            line("  settlement", "off");
        } else {
            line("  settlement", "handed over " + std::to_string(p.settlement.handedOver) + ", settled " +
                                     std::to_string(p.settlement.settled) + ", failed " +
                                     std::to_string(p.settlement.failed) +
                                     (p.settlement.summary.empty() ? "" : " - " + p.settlement.summary) +
                                     (p.settlement.error.empty() ? "" : " - " + p.settlement.error));
        }
        if (!p.abortMessage.empty()) line("  ended by", p.abortMessage);
    }
    std::string stored;
    for (size_t i = 0; i < kMirrorTables.size(); ++i)
        stored += (i ? ", " : "") + std::string(kMirrorTables[i]) + " " + std::to_string(r.rowsStoredTotal[i]);
    line("totals", std::to_string(r.passTotal) + " passes, " + std::to_string(r.passFailedTotal) + " with failures, " +
                       std::to_string(r.settlementsFailedTotal) + " settlements failed");
    line("  rows stored", stored);
    return s;
}

std::string WithoutSecrets(const std::string& text, const os::EnvironmentVariables& variables) {
    std::string s = text;
    MaskAfter(s, "PWD=", ";\"' \r\n");
    MaskAfter(s, "Password=", ";\"' \r\n");
    MaskAfter(s, "<vc_capital_password>", "<");
    if (auto appPassword = variables.Get("tuxedo_pass")) MaskEvery(s, *appPassword);
    return s;
}

}  // namespace gtquery::status

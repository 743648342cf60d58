#include "gateway/report_timeout.h"

#include "common/failure.h"
#include "common/gbk_text.h"
#include "common/thread_annotations.h"
#include "gateway/kx_query.h"
#include "gateway/pub_func.h"
#include "gateway/query_gate_log.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

// Marks the bytes that are the first byte of a double-byte character (a lone lead byte at the end
// counts as one).
std::vector<bool> LeadBytes(const std::string& s) {
    std::vector<bool> lead(s.size(), false);
    for (size_t i = 0; i < s.size();) {
        if (IsGbkLeadByte(static_cast<unsigned char>(s[i]))) {
            lead[i] = true;
            // The second byte is stepped over unexamined: its value can also lie in the lead-byte
            // range, and testing it could misread the characters after it.
            i += 2;
        } else {
            ++i;
        }
    }
    return lead;
}

struct PubFuncEntries {
    decltype(&_kxGetComputerInfo) GetComputerInfo = nullptr;
    decltype(&_kxGetDate) GetDate = nullptr;
    decltype(&_kxGetTime) GetTime = nullptr;
};

// Resolved by the first report, whichever thread makes it.
Mutex& EntriesLock() {
    static Mutex lock;
    return lock;
}

PubFuncEntries& Entries() REQUIRES(EntriesLock()) {
    static PubFuncEntries e;
    return e;
}

}  // namespace

std::string TrimBrokenGbkTail(const std::string& text) {
    if (text.empty()) return text;
    std::vector<bool> lead = LeadBytes(text);
    if (lead.back()) return text.substr(0, text.size() - 1);
    return text;
}

std::vector<TTimeoutChunk> SplitTimeoutChunks(const std::string& text, size_t maxChunk) {
    std::vector<TTimeoutChunk> chunks;
    std::vector<bool> lead = LeadBytes(text);
    size_t pos = 0;
    while (pos < text.size()) {
        // With maxChunk 3500 and a lead byte at index 3499, end drops to 3499 and the next chunk
        // starts with the whole character. The checks for more than one byte keep pos advancing,
        // which needs a maxChunk of at least 1.
        size_t end = std::min(text.size(), pos + maxChunk);  // exclusive
        if (end - pos > 1 && lead[end - 1]) --end;
        // Tested after the lead-byte cut, so one chunk can give up two bytes. It applies at the
        // end of the text too: "ab" plus CR gives "ab", then the CR alone.
        if (end - pos > 1 && text[end - 1] == '\r') --end;
        chunks.push_back({pos, end - pos});
        pos = end;
    }
    return chunks;
}

std::string BuildTimeoutReportSql(const std::string& sqlTextIn, const TTimeoutReportContext& c, int recordCount,
                                  int32_t timeOutSeconds, uint32_t durationMs, std::string* positions) {
    std::string sqlText = TrimBrokenGbkTail(sqlTextIn);
    // Shared by the inserts of one report, yet each insert evaluates NEXTVAL itself, so the chunks
    // get different ids. The limit is in seconds, the duration in milliseconds.
    std::string prefix = "SEQ_REPORTTIMEOUT_ID.NEXTVAL," + std::to_string(c.Date) + "," + std::to_string(c.Time) + "," +
                         QuoteSql(c.OperatorId) + "," + QuoteSql(c.ComputerField1) + "," + QuoteSql(c.MacAddress) +
                         "," + QuoteSql(c.IpAddress) + "," + "''" + "," + "''" + "," + std::to_string(recordCount) +
                         "," + std::to_string(timeOutSeconds) + "," + std::to_string(durationMs) + ",";
    std::string inserts;
    std::string list;
    bool first = true;
    for (const TTimeoutChunk& ch : SplitTimeoutChunks(sqlText)) {
        std::string chunk = sqlText.substr(ch.Start, ch.Length);
        inserts += "INSERT INTO TREPORTTIMEOUT VALUES(" + prefix +
                   (first ? QuoteSql(chunk) : QuoteSql("[接前一条]" + chunk)) + ");";
        first = false;
        // The 1-based start of what follows this chunk: a first chunk of 3500 bytes gives "3501|".
        // The continuation mark is not counted.
        list += std::to_string(ch.Start + ch.Length + 1) + "|";
    }
    if (positions) *positions = list;
    // One block keeps the chunks together: if an insert fails, the earlier ones are rolled back
    // and the error is raised again. An empty text gives a block without inserts.
    return "begin " + inserts + " commit; exception when others then rollback; raise; end;";
}

void ReportTimeout(TKxDataSet& dataSet, uint32_t durationMs) {
    std::string positions;
    try {
        PubFuncEntries e;
        {
            MutexLock lock(EntriesLock());
            PubFuncEntries& kept = Entries();
            if (!kept.GetComputerInfo) {
                // All three or none: a half-resolved set would be taken as complete by the next report.
                const os::EnvironmentVariables& variables = dataSet.Env().variables;
                PubFuncEntries found;
                found.GetComputerInfo =
                    reinterpret_cast<decltype(&_kxGetComputerInfo)>(LoadPubFunc(variables, "_kxGetComputerInfo"));
                found.GetDate = reinterpret_cast<decltype(&_kxGetDate)>(LoadPubFunc(variables, "_kxGetDate"));
                found.GetTime = reinterpret_cast<decltype(&_kxGetTime)>(LoadPubFunc(variables, "_kxGetTime"));
                kept = found;
            }
            e = kept;
        }
        RkxComputerInfo record;
        e.GetComputerInfo(&record);
        const TkxComputerInfo info = ToComputerInfo(record);
        TTimeoutReportContext c;
        c.Date = e.GetDate();
        c.Time = e.GetTime();
        c.OperatorId = dataSet.Env().variables.Get("OperatorID").value_or("");
        c.ComputerField1 = info.Identification;
        c.MacAddress = info.MacAddress;
        c.IpAddress = info.IpAddress;
        // The rows the dataset holds now: during an open, those of the reply just loaded.
        std::string sql = BuildTimeoutReportSql(dataSet.SQL().Text(), c, dataSet.RecordStore().RowCount(),
                                                dataSet.TimeOut(), durationMs, &positions);
        TKxDataSet report(dataSet.Env());
        report.SQL().Add(sql);
        report.ExecSQL();
    } catch (...) {
        WriteQueryGateLog("超时设置插入数据库出错！插入序列：" + positions + "\r\n" + "出错原因：" +
                              FailureMessage(std::current_exception()),
                          std::nullopt);
    }
}

}  // namespace gtquery

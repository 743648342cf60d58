// The status record as JSON (UTF-8), and the small reader gtquery-host --status needs for it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <variant>

#include "platform/os/os.h"
#include "task/status/status_record.h"

namespace gtquery::status {

namespace {

// ---- writing

std::string Quoted(const std::string& gbk) {
    // Converting comes before escaping because the second byte of a GBK character can be 0x5C, the
    // code of a backslash, and escaping GBK bytes would split such a character. In UTF-8 the bytes
    // of a multi-byte character are all 0x80 or above, so the switch meets only real ASCII.
    const std::string utf8 = os::GbkToUtf8(gbk);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string Bool(bool b) { return b ? "true" : "false"; }

// Builds one JSON object as text, members in call order. The indent is the column of the closing
// brace and members stand two further in, so a nested object takes its parent's indent plus 2: the
// root at 0 has members at column 2, and an object built with 2 closes there and puts its own at
// 4.
class ObjectWriter {
public:
    explicit ObjectWriter(int indent) : indent_(indent) {}
    // Inserts the value as it stands, so it must already be valid JSON: a number, a literal or the
    // result of Done. Free text belongs in Text, which quotes it. The key is not escaped either.
    ObjectWriter& Raw(const char* key, const std::string& value) {
        text_ += (first_ ? "" : ",") + std::string("\n") + std::string(size_t(indent_ + 2), ' ') + "\"" + key +
                 "\": " + value;
        first_ = false;
        return *this;
    }
    ObjectWriter& Text(const char* key, const std::string& gbk) { return Raw(key, Quoted(gbk)); }
    ObjectWriter& Int(const char* key, int64_t v) { return Raw(key, std::to_string(v)); }
    ObjectWriter& Flag(const char* key, bool v) { return Raw(key, Bool(v)); }
    std::string Done() const { return "{" + text_ + "\n" + std::string(size_t(indent_), ' ') + "}"; }

private:
    int indent_;
    std::string text_;
    bool first_ = true;
};

std::string Tables(const std::array<int64_t, 3>& rows, int indent) {
    ObjectWriter o(indent);
    for (size_t i = 0; i < kMirrorTables.size(); ++i) o.Int(kMirrorTables[i], rows[i]);
    return o.Done();
}

std::string Part(const PartOutcome& p, int indent) {
    return ObjectWriter(indent).Flag("ran", p.ran).Int("result", p.result).Text("message", p.message).Done();
}

std::string Pass(const PassFigures& p, int indent) {
    std::string failed = "[";
    for (size_t i = 0; i < p.failedAccounts.size(); ++i) failed += (i ? ", " : "") + Quoted(p.failedAccounts[i]);
    failed += "]";
    std::string storeFailed = "[";
    for (size_t i = 0; i < p.storeFailedAccounts.size(); ++i)
        storeFailed += (i ? ", " : "") + Quoted(p.storeFailedAccounts[i]);
    storeFailed += "]";
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", p.endMs > p.startMs ? double(p.endMs - p.startMs) / 1000.0 : 0.0);
    const int in = indent + 2;
    return ObjectWriter(indent)
        .Int("passNo", p.passNo)
        .Flag("good", p.Good())
        .Flag("stopped", p.stopped)
        .Text("start", IsoUtc(p.startMs))
        .Int("startMs", p.startMs)
        .Text("end", IsoUtc(p.endMs))
        .Int("endMs", p.endMs)
        .Raw("durationSeconds", duration)
        .Raw("accounts", ObjectWriter(in)
                             .Int("listed", p.accountsListed)
                             .Int("queried", p.accountsQueried)
                             .Int("failed", int64_t(p.failedAccounts.size()))
                             .Raw("failedAccounts", failed)
                             .Raw("storeFailedAccounts", storeFailed)
                             .Done())
        .Raw("counter", ObjectWriter(in).Int("pages", p.counterPages).Int("rows", p.counterRows).Done())
        .Raw("rowsStored", Tables(p.rowsStored, in))
        .Raw("synchronisation", Part(p.synchronisation, in))
        .Raw("liquidation", Part(p.liquidation, in))
        .Raw("settlement", ObjectWriter(in)
                               .Flag("ran", p.settlement.ran)
                               .Int("handedOver", p.settlement.handedOver)
                               .Int("settled", p.settlement.settled)
                               .Int("failed", p.settlement.failed)
                               .Text("summary", p.settlement.summary)
                               .Text("error", p.settlement.error)
                               .Done())
        .Text("abortMessage", p.abortMessage)
        .Done();
}

// ---- reading: a small JSON document model, enough for the record

struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;
// Arrays and objects sit behind shared_ptr because Value is still incomplete where it names them;
// copying a Value therefore shares its children instead of duplicating them.
struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> v;
    // Answers null both for a missing key and for a value that is not an object. The pointer leads
    // into the map, so it is good only while the document lives.
    const Value* Get(const std::string& key) const {
        if (auto* o = std::get_if<std::shared_ptr<Object>>(&v)) {
            auto it = (*o)->find(key);
            if (it != (*o)->end()) return &it->second;
        }
        return nullptr;
    }
};

// Recursive descent over the text with a single position, p_. Parse and String leave it just
// behind what they read; Take skips blanks and moves past the character only when it matches. The
// text is held by reference and must outlive the Reader.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}
    Value Document() {
        Value v = Parse(0);
        Blank();
        // Trailing blanks are allowed, such as the newline RenderStatusJson ends with; anything
        // else is an error, for instance two records run together.
        if (p_ != s_.size()) Fail("text after the document");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error(what + " at offset " + std::to_string(p_));
    }
    void Blank() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    bool Take(char c) {
        Blank();
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    Value Parse(int depth) {
        // Bounds the recursion, so that deeply nested text ends in an error and not in an
        // exhausted stack. The record itself reaches depth 4: root 0, lastPass 1, accounts 2,
        // failedAccounts 3, an account in it 4.
        if (depth > 16) Fail("nesting too deep");
        Blank();
        if (p_ >= s_.size()) Fail("unexpected end");
        const char c = s_[p_];
        if (c == '{') {
            ++p_;
            auto o = std::make_shared<Object>();
            // The empty object is settled first, since the loop demands a key on entry and after
            // every comma. A trailing comma thus fails with "string expected", and a repeated key
            // keeps its last value.
            if (!Take('}')) {
                do {
                    Blank();
                    std::string key = String();
                    if (!Take(':')) Fail("':' expected");
                    (*o)[key] = Parse(depth + 1);
                } while (Take(','));
                if (!Take('}')) Fail("'}' expected");
            }
            return Value{o};
        }
        if (c == '[') {
            ++p_;
            auto a = std::make_shared<Array>();
            if (!Take(']')) {
                do a->push_back(Parse(depth + 1));
                while (Take(','));
                if (!Take(']')) Fail("']' expected");
            }
            return Value{a};
        }
        if (c == '"') return Value{String()};
        if (s_.compare(p_, 4, "true") == 0) return p_ += 4, Value{true};
        if (s_.compare(p_, 5, "false") == 0) return p_ += 5, Value{false};
        if (s_.compare(p_, 4, "null") == 0) return p_ += 4, Value{nullptr};
        size_t used = 0;
        double d = 0;
        try {
            // The copy of at most 32 characters avoids copying the rest of the document for each
            // number. stod reports in used how many it took: from "120," it takes 3 and p_ stops
            // at the comma. Its own exceptions carry no offset, so the handler replaces them with
            // Fail.
            d = std::stod(s_.substr(p_, 32), &used);
        } catch (...) {
            Fail("value expected");
        }
        p_ += used;
        return Value{d};
    }
    std::string String() {
        if (p_ >= s_.size() || s_[p_] != '"') Fail("string expected");
        ++p_;
        std::string out;
        // An escaped quote is consumed inside the loop together with its backslash, so a quote
        // seen here is the closing one.
        while (p_ < s_.size() && s_[p_] != '"') {
            char c = s_[p_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size()) Fail("unexpected end");
            c = s_[p_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (p_ + 4 > s_.size()) Fail("bad escape");
                    // Text that holds no hex number makes stoul throw, which ParseStatusJson
                    // reports like the other errors. The code is then encoded as UTF-8: 00e9 needs
                    // two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
                    const unsigned code = unsigned(std::stoul(s_.substr(p_, 4), nullptr, 16));
                    p_ += 4;
                    // The writer escapes only control characters; others are kept as UTF-8.
                    if (code < 0x80)
                        out += char(code);
                    else if (code < 0x800)
                        out += char(0xC0 | (code >> 6)), out += char(0x80 | (code & 0x3F));
                    else
                        out += char(0xE0 | (code >> 12)), out += char(0x80 | ((code >> 6) & 0x3F)),
                            out += char(0x80 | (code & 0x3F));
                    break;
                }
                default: out += c;
            }
        }
        if (p_ >= s_.size()) Fail("unterminated string");
        ++p_;
        return out;
    }
    const std::string& s_;
    size_t p_ = 0;
};

// Like IntOf and FlagOf, lenient: a null pointer or a value of another type gives the empty
// default, so a record lacking a field still reads. Text goes back from UTF-8 to GBK, the reverse
// of Quoted.
std::string TextOf(const Value* v) {
    if (!v) return "";
    if (auto* s = std::get_if<std::string>(&v->v)) return os::Utf8ToGbk(*s);
    return "";
}
int64_t IntOf(const Value* v) {
    if (!v) return 0;
    // Numbers are held as double, exact for whole numbers up to 2^53, far above a present-day time
    // in milliseconds (about 1.7e12).
    if (auto* d = std::get_if<double>(&v->v)) return int64_t(std::llround(*d));
    return 0;
}
bool FlagOf(const Value* v) {
    if (!v) return false;
    if (auto* b = std::get_if<bool>(&v->v)) return *b;
    return false;
}
// Passes null through, so lookups can be chained: when accounts is absent, looking up "listed" in
// it is null as well and IntOf makes it 0.
const Value* At(const Value* v, const char* key) { return v ? v->Get(key) : nullptr; }

PartOutcome PartOf(const Value* v) {
    PartOutcome p;
    p.ran = FlagOf(At(v, "ran"));
    p.result = int32_t(IntOf(At(v, "result")));
    p.message = TextOf(At(v, "message"));
    return p;
}

std::array<int64_t, 3> TablesOf(const Value* v) {
    std::array<int64_t, 3> rows{};
    // Matched by table name, so the order of the members in the file does not matter.
    for (size_t i = 0; i < kMirrorTables.size(); ++i) rows[i] = IntOf(At(v, kMirrorTables[i]));
    return rows;
}

}  // namespace

bool IsFinalState(const std::string& state) { return state == "stopped" || state == "failed" || state == "refused"; }

std::string StatusFileName(int32_t taskNo) { return "status-" + std::to_string(taskNo) + ".json"; }
std::string MetricsFileName(int32_t taskNo) { return "gtquery-" + std::to_string(taskNo) + ".prom"; }

int64_t NowUnixMs() {
    using namespace std::chrono;
    // Wall-clock time: if the system clock is set back, a later call can answer a smaller value.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string IsoUtc(int64_t ms) {
    if (ms == 0) return "";
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds(ms)};
    // Splits the time into a calendar day and the time within it: 1704677415000 is day 19730
    // (2024-01-08) plus 5415 seconds, 01:30:15. Milliseconds are dropped, not rounded.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{t - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

std::string RenderStatusJson(const StatusRecord& r) {
    ObjectWriter o(0);
    o.Text("version", r.version)
        .Int("task", r.taskNo)
        .Text("state", r.state)
        .Text("message", r.stateMessage)
        .Raw("writer", ObjectWriter(2).Int("pid", r.writerPid).Text("host", r.writerHost).Done())
        .Text("updated", IsoUtc(r.updatedMs))
        .Int("updatedMs", r.updatedMs)
        .Text("nextPassDue", IsoUtc(r.nextPassDueMs))
        .Int("nextPassDueMs", r.nextPassDueMs)
        .Int("passNo", r.passNo)
        .Raw("progress", ObjectWriter(2)
                             .Flag("running", r.passRunning)
                             .Text("phase", r.phase)
                             .Int("accountsDone", r.accountsDone)
                             .Int("accountsTotal", r.accountsTotal)
                             .Int("settlementDone", r.settlementDone)
                             .Int("settlementTotal", r.settlementTotal)
                             .Text("waitingFor", r.waitingFor)
                             .Text("waitingSince", IsoUtc(r.waitingSinceMs))
                             .Int("waitingSinceMs", r.waitingSinceMs)
                             .Done())
        .Raw("lastPass", r.lastPass ? Pass(*r.lastPass, 2) : "null")
        .Raw("totals", ObjectWriter(2)
                           .Int("passes", r.passTotal)
                           .Int("failedPasses", r.passFailedTotal)
                           .Raw("rowsStored", Tables(r.rowsStoredTotal, 4))
                           .Int("settlementsFailed", r.settlementsFailedTotal)
                           .Done());
    return o.Done() + "\n";
}

std::optional<StatusRecord> ParseStatusJson(const std::string& json, std::string& error) {
    try {
        Reader reader(json);
        const Value doc = reader.Document();
        if (!std::holds_alternative<std::shared_ptr<Object>>(doc.v) || !doc.Get("state") || !doc.Get("task"))
            throw std::runtime_error("not a status record");
        StatusRecord r;
        r.version = TextOf(doc.Get("version"));
        r.taskNo = int32_t(IntOf(doc.Get("task")));
        r.state = TextOf(doc.Get("state"));
        r.stateMessage = TextOf(doc.Get("message"));
        const Value* writer = doc.Get("writer");
        r.writerPid = uint32_t(IntOf(At(writer, "pid")));
        r.writerHost = TextOf(At(writer, "host"));
        r.updatedMs = IntOf(doc.Get("updatedMs"));
        r.nextPassDueMs = IntOf(doc.Get("nextPassDueMs"));
        r.passNo = int32_t(IntOf(doc.Get("passNo")));
        const Value* progress = doc.Get("progress");
        r.passRunning = FlagOf(At(progress, "running"));
        r.phase = TextOf(At(progress, "phase"));
        r.accountsDone = int32_t(IntOf(At(progress, "accountsDone")));
        r.accountsTotal = int32_t(IntOf(At(progress, "accountsTotal")));
        r.settlementDone = int32_t(IntOf(At(progress, "settlementDone")));
        r.settlementTotal = int32_t(IntOf(At(progress, "settlementTotal")));
        r.waitingFor = TextOf(At(progress, "waitingFor"));
        r.waitingSinceMs = IntOf(At(progress, "waitingSinceMs"));
        const Value* last = doc.Get("lastPass");
        if (last && std::holds_alternative<std::shared_ptr<Object>>(last->v)) {
            PassFigures p;
            p.passNo = int32_t(IntOf(At(last, "passNo")));
            p.startMs = IntOf(At(last, "startMs"));
            p.endMs = IntOf(At(last, "endMs"));
            const Value* accounts = At(last, "accounts");
            p.accountsListed = int32_t(IntOf(At(accounts, "listed")));
            p.accountsQueried = int32_t(IntOf(At(accounts, "queried")));
            if (const Value* failed = At(accounts, "failedAccounts")) {
                if (auto* a = std::get_if<std::shared_ptr<Array>>(&failed->v))
                    for (const auto& item : **a) p.failedAccounts.push_back(TextOf(&item));
            }
            if (const Value* failed = At(accounts, "storeFailedAccounts")) {
                if (auto* a = std::get_if<std::shared_ptr<Array>>(&failed->v))
                    for (const auto& item : **a) p.storeFailedAccounts.push_back(TextOf(&item));
            }
            const Value* counter = At(last, "counter");
            p.counterPages = int32_t(IntOf(At(counter, "pages")));
            p.counterRows = IntOf(At(counter, "rows"));
            p.rowsStored = TablesOf(At(last, "rowsStored"));
            p.synchronisation = PartOf(At(last, "synchronisation"));
            p.liquidation = PartOf(At(last, "liquidation"));
            const Value* settle = At(last, "settlement");
            p.settlement.ran = FlagOf(At(settle, "ran"));
            p.settlement.handedOver = int32_t(IntOf(At(settle, "handedOver")));
            p.settlement.settled = int32_t(IntOf(At(settle, "settled")));
            p.settlement.failed = int32_t(IntOf(At(settle, "failed")));
            p.settlement.summary = TextOf(At(settle, "summary"));
            p.settlement.error = TextOf(At(settle, "error"));
            p.abortMessage = TextOf(At(last, "abortMessage"));
            p.stopped = FlagOf(At(last, "stopped"));
            r.lastPass = p;
        }
        const Value* totals = doc.Get("totals");
        r.passTotal = IntOf(At(totals, "passes"));
        r.passFailedTotal = IntOf(At(totals, "failedPasses"));
        r.rowsStoredTotal = TablesOf(At(totals, "rowsStored"));
        r.settlementsFailedTotal = IntOf(At(totals, "settlementsFailed"));
        return r;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace gtquery::status

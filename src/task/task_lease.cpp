#include "task/task_lease.h"

#include <cctype>
#include <cstdio>

#include "common/failure.h"
#include "common/gbk_text.h"

namespace gtquery {
namespace {
std::string Q(const std::string& v) { return QuoteSql(v); }
}  // namespace
}  // namespace gtquery

namespace gtquery {

namespace {

// Sorts below every real time as text, so the claim sees a free row as an expired one.
constexpr const char* kFreeExpiry = "00000000000000";
// Taking the time from the database lets instances on machines with differing clocks agree on
// expiry.
constexpr const char* kDbNow = "TO_CHAR(SYSDATE, 'YYYYMMDDHH24MISS')";

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too, where plain division would round towards zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 is March and 10 is January, so January and February get their calendar year back in the
    // next line.
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

// The alias includes its dot ("O.") or is empty; the subqueries need it to tell their row from the
// outer statement's.
std::string KeyTerms(const std::string& alias, int32_t taskNo) {
    return alias + "VC_CLASS_NAME = 'NewTran_INI' AND " + alias + "C_TYPE = '4' AND " + alias + "VC_TAB_CAPTION = '" +
           std::to_string(taskNo) + "' AND " + alias + "VC_GROUP_CAPTION = '" + kLeaseSection + "' AND " + alias +
           "VC_VALUE_NAME = '" + kLeaseKey + "'";
}

}  // namespace

int32_t LeaseSecondsFromSetting(const std::optional<int64_t>& value) {
    // A missing or negative setting gives the default, while zero passes through. The upper bound
    // is tested before the cast, so the narrowing loses nothing.
    if (!value || *value < 0) return kDefaultLeaseSeconds;
    return *value > kMaxLeaseSeconds ? kMaxLeaseSeconds : static_cast<int32_t>(*value);
}

std::string LeaseOwnerPrefix(const std::string& hostName, uint32_t pid) {
    std::string host;
    for (char c : hostName) {
        if (host.size() == 64) break;
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        // One byte gives one character, "PC 01" becoming "PC_01": the host part then holds no
        // space, which separates the fields of the owner text.
        host += (plain && static_cast<unsigned char>(c) < 0x80) ? c : '_';
    }
    if (host.empty()) host = "-";
    // Ending in " id=" makes a prefix comparison match the whole process id: pid=12 does not match
    // pid=123.
    return "host=" + host + " pid=" + std::to_string(pid) + " id=";
}

std::string LeaseOwnerText(const std::string& hostName, uint32_t pid, uint64_t instanceId) {
    // Sixteen hex digits and the terminator; 255 gives 00000000000000ff.
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(instanceId));
    return LeaseOwnerPrefix(hostName, pid) + id;
}

// Adds seconds across day, month and year ends: 20231231235950 plus 20 gives 20240101000010. The
// length and digit tests come first, so stoi cannot throw. Text that is no stamp gives nullopt.
std::optional<std::string> AddSecondsToStamp(const std::string& stamp, int64_t seconds) {
    if (stamp.size() != 14) return std::nullopt;
    for (char c : stamp)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    auto num = [&](size_t at, size_t n) { return static_cast<int64_t>(std::stoi(stamp.substr(at, n))); };
    const int64_t y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    int64_t t = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s + seconds;
    // Rounds down, so rest stays within 0 to 86399: t = -1 gives day -1 and rest 86399.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t rest = t - days * 86400;
    int64_t ny, nm, nd;
    CivilFromDays(days, ny, nm, nd);
    // A year that does not fit four digits would break the fixed width on which the text
    // comparison in SQL depends.
    if (ny < 0 || ny > 9999) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", int(ny), int(nm), int(nd), int(rest / 3600),
                  int(rest / 60 % 60), int(rest % 60));
    return std::string(buf);
}

LeaseStatements::LeaseStatements(int32_t taskNo, const std::string& owner, const std::string& deadOwnerPrefix)
    : task_(std::to_string(taskNo)), key_(KeyTerms("", taskNo)), keyO_(KeyTerms("O.", taskNo)), owner_(Q(owner)) {
    if (!deadOwnerPrefix.empty()) {
        const std::string len = std::to_string(deadOwnerPrefix.size());
        // The owner starts at position 16, after 14 digits and a space. dead_ lets the claim take
        // a dead holder's unexpired row, and deadO_ keeps that same row from blocking the claim in
        // the subquery; one without the other would not do.
        dead_ = " or SUBSTR(VC_VALUE, 16, " + len + ") = " + Q(deadOwnerPrefix);
        deadO_ = " and SUBSTR(O.VC_VALUE, 16, " + len + ") <> " + Q(deadOwnerPrefix);
    }
}

// Keywords of statements are lower case: the gateway tells statements from queries by the words
// "update", "insert" and "delete".
std::string LeaseStatements::Now() const { return std::string("select ") + kDbNow + " from dual"; }

std::string LeaseStatements::Read() const { return "select VC_VALUE from TSYSCONFIGURE where " + key_; }

std::string LeaseStatements::InsertFree() const {
    return "insert into TSYSCONFIGURE(L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
           "VC_VALUE_NAME, VC_VALUE) select -99, '4', '" +
           task_ + "', 'NewTran_INI', '" + kLeaseSection + "', '" + kLeaseKey + "', '" + kFreeExpiry +
           " -' from dual where not exists (select 1 from TSYSCONFIGURE O where " + keyO_ + ")";
}

// Takes the row when it is free, expired or already ours, and only while no other row of the key is
// held live by someone else (two rows can only come from two first inserts racing on a database
// without a unique key on the row).
std::string LeaseStatements::Claim(const std::string& expiryStamp) const {
    // Stamps have equal width, so text order is time order. A stamp equal to the present second is
    // still live: another owner's 20240101120030 can be taken from 20240101120031 on.
    return "update TSYSCONFIGURE set VC_VALUE = " + Q(expiryStamp + " ") + " || " + owner_ + " where " + key_ +
           " and (VC_VALUE is null or SUBSTR(VC_VALUE, 1, 14) < " + kDbNow + " or SUBSTR(VC_VALUE, 16) = " + owner_ +
           dead_ + ") and not exists (select 1 from TSYSCONFIGURE O where " + keyO_ +
           " and SUBSTR(O.VC_VALUE, 1, 14) >= " + kDbNow + " and SUBSTR(O.VC_VALUE, 16) <> " + owner_ + deadO_ + ")";
}

std::string LeaseStatements::Release() const {
    // The owner condition leaves the row alone when another instance has taken it over meanwhile.
    return "update TSYSCONFIGURE set VC_VALUE = " + Q(std::string(kFreeExpiry) + " ") + " || " + owner_ + " where " +
           key_ + " and SUBSTR(VC_VALUE, 16) = " + owner_;
}

// A length below one second is raised to one, so the thirds used by the pass checks never become
// zero.
TTaskLease::TTaskLease(int32_t taskNo, int32_t leaseSeconds, std::string owner, LeaseDatabase db,
                       std::function<uint32_t()> tickCount, std::function<void(int, const std::string&)> log,
                       const std::string& deadOwnerPrefix)
    : taskNo_(taskNo),
      lengthMs_(static_cast<uint32_t>(leaseSeconds > 0 ? leaseSeconds : 1) * 1000u),
      owner_(std::move(owner)),
      sql_(taskNo, owner_, deadOwnerPrefix),
      deadOwnerPrefix_(deadOwnerPrefix),
      db_(std::move(db)),
      tick_(std::move(tickCount)),
      log_(std::move(log)) {}

uint32_t TTaskLease::RemainingMs() const {
    if (!held_) return 0;
    // Unsigned subtraction stays right when the tick count wraps: renewed at 4294967000 and read
    // at 704 gives 1000.
    const uint32_t elapsed = tick_() - renewedTick_;
    return elapsed < lengthMs_ ? lengthMs_ - elapsed : 0;
}

// The conditions are in the update itself, so a changed row is the proof of holding the lease.
bool TTaskLease::Claim(const std::string& expiry) { return db_.Execute(sql_.Claim(expiry)) > 0; }

std::optional<std::string> TTaskLease::ReadHolder() { return db_.QueryValue(sql_.Read()); }

TTaskLease::Outcome TTaskLease::Attempt() {
    // The deadline counts from before the database's time was read, so it ends no later than the
    // expiry the database holds.
    const uint32_t started = tick_();
    attempted_ = true;
    attemptTick_ = started;
    try {
        const auto now = db_.QueryValue(sql_.Now());
        const auto expiry = now ? AddSecondsToStamp(Trim(*now), lengthMs_ / 1000) : std::nullopt;
        if (!expiry) throw Failure("数据库时间无法识别：" + now.value_or("(null)"));
        bool held = Claim(*expiry);
        std::optional<std::string> row;
        if (!held) {
            row = ReadHolder();
            if (!row) {
                // No row yet: a free one is made (a lost race inserts nothing or fails on a unique
                // key) and then claimed like any other.
                try {
                    db_.Execute(sql_.InsertFree());
                } catch (...) {
                    if (FailureMessage(std::current_exception()).find("ORA-00001") == std::string::npos) throw;
                }
                held = Claim(*expiry);
                if (!held) row = ReadHolder();
            }
        }
        lastFailure_.clear();
        refusal_.clear();
        unreachable_ = false;
        // The dead holder counts only for the first answer: its process id may be reused later.
        if (!deadOwnerPrefix_.empty()) {
            deadOwnerPrefix_.clear();
            sql_ = LeaseStatements(taskNo_, owner_);
        }
        refused_ = !held;
        if (held) {
            held_ = true;
            claimed_ = true;
            renewedTick_ = started;
            holder_.clear();
            return Outcome::Held;
        }
        held_ = false;
        holder_ = row && row->size() > 15 ? row->substr(15) : std::string();
        return Outcome::Refused;
    } catch (...) {
        const std::string message = FailureMessage(std::current_exception());
        const std::string text = "任务" + std::to_string(taskNo_) + "的运行权续期失败：" + message;
        if (text != lastFailure_ && log_) log_(0, text);
        lastFailure_ = text;
        unreachable_ = db_.IsUnreachable && db_.IsUnreachable(message);
        refusal_ = unreachable_ ? std::string() : message;
        return unreachable_ ? Outcome::Unreachable : Outcome::Failed;
    }
}

// True only while the database is out of reach and its last answer was no refusal.
bool TTaskLease::Unanswered() const { return unreachable_ && !refused_; }

bool TTaskLease::Renew() {
    switch (Attempt()) {
        case Outcome::Held: return true;
        case Outcome::Unreachable: return !refused_;  // a standby stays one until the database answers again
        case Outcome::Refused: return false;
        case Outcome::Failed: break;
    }
    // The attempt failed on a reachable database: the lease still counts for the time it has left.
    return RemainingMs() > 0;
}

bool TTaskLease::ReadyForPass() {
    // With 60000 ms, fewer than 40000 left calls for a renewal, and the pass starts only if at
    // least 40000 remain afterwards.
    if (!Unanswered() && RemainingMs() < lengthMs_ / 3 * 2) Renew();
    return Unanswered() || RemainingMs() >= lengthMs_ / 3 * 2;
}

bool TTaskLease::ContinuePass() {
    if (Unanswered()) {
        Renew();
        return Unanswered() || RemainingMs() >= lengthMs_ / 3;
    }
    // Only a lease held without a break since the pass began lets it go on: once the own deadline ran
    // out, the pass's rows may have been another instance's work meanwhile.
    if (!held_ || RemainingMs() == 0) return false;
    if (tick_() - renewedTick_ >= lengthMs_ / 3) Renew();
    return held_ && RemainingMs() >= lengthMs_ / 3;
}

bool TTaskLease::Keep() {
    // One statement per third of the length at most, held or not (a standby's claim costs the same
    // committed update); an unreachable database is asked at every check.
    if (!attempted_ || unreachable_ || tick_() - attemptTick_ >= lengthMs_ / 3) return Renew();
    if (refused_) return false;
    return RemainingMs() > 0;
}

void TTaskLease::Release() {
    // claimed_ outlasts a later refusal, unlike held_, so a row that still bears this owner is
    // freed as well.
    if (!claimed_) return;
    held_ = false;
    // Cleared before the statement runs: a failed release is logged, not repeated, and the row
    // then lapses at its expiry.
    claimed_ = false;
    try {
        db_.Execute(sql_.Release());
    } catch (...) {
        if (log_)
            log_(0, "任务" + std::to_string(taskNo_) + "的运行权释放失败：" + FailureMessage(std::current_exception()));
    }
}

}  // namespace gtquery

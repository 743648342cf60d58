#pragma once
// The task's right to run passes when several hosts share one trading database: a lease row of its
// own in TSYSCONFIGURE (class 'NewTran_INI', the task number, section "TaskLease", key "Holder"),
// claimed and renewed by one compare-and-set statement that compares with the database's clock.
//
//   VC_VALUE = <expiry YYYYMMDDHH24MISS on the database's clock> " " <owner>
//   owner    = "host=<host name> pid=<process id> id=<random instance id>"
//
// A row whose expiry has passed (or that reads "00000000000000 ...", a released lease) is free. The
// holder also keeps a deadline on its own monotonic clock, taken before it asked the database's time,
// so that it stops trusting the lease before the database considers it expired.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gtquery {

// The run loop's view of the lease (tests give it fakes). Not thread-safe: the loop's thread asks it
// before passes and, through the pass observer, between accounts and pages.
class ITaskLease {
public:
    virtual ~ITaskLease() = default;
    virtual int32_t TaskNo() const = 0;
    // Claims the lease or renews it now; true while this instance holds it. Never raises: a failed
    // statement is logged and the lease counts as held only until its own deadline. While the
    // database cannot be reached at all the task goes on as a single instance does (nothing can be
    // stored then) and asks again at every check, account and page until the database answers; an
    // instance standing by stays so.
    virtual bool Renew() = 0;
    // Before a pass: true when the lease is held with at least two thirds of its length still ahead
    // (renewing first when less is left).
    virtual bool ReadyForPass() = 0;
    // Between two calls of a pass: false when the lease is lost, when this instance's own deadline ran
    // out since the pass began (it paused, say: another instance may have taken the lease and done the
    // pass's work meanwhile, even should the row be free again), or when less than a third is left;
    // renews once a third of the length has passed since the last renewal.
    virtual bool ContinuePass() = 0;
    // At a check between passes: renews a held lease once a third of its length has passed since the
    // last renewal, and while standing by asks at most every third of the length; true while held.
    // While the database cannot be reached it asks at every check, as Renew.
    virtual bool Keep() { return Renew(); }
    // The database's message when it refused the last lease statement itself (a failed statement, not a
    // lease held by another); "" once a statement is answered again.
    virtual std::string Refusal() const { return {}; }
    // The owner text of the live row when another instance holds it, "" when unknown.
    virtual std::string Holder() const = 0;
    // Gives the lease up (the row's expiry becomes 00000000000000); never raises.
    virtual void Release() = 0;
};

// The trading database as the lease needs it. Both run the statement on the database (SYSDATE is its
// clock) and raise a Failure on a database error.
struct LeaseDatabase {
    // First column of the first row as text; nullopt when there is no row or the value is null.
    std::function<std::optional<std::string>(const std::string& sql)> QueryValue;
    // Rows affected.
    std::function<int32_t(const std::string& sql)> Execute;
    // Whether a failure's message says the database could not be reached at all (the middleware is
    // down), as opposed to an answer with an error; may be empty (every failure is an answer).
    std::function<bool(const std::string& message)> IsUnreachable;
};

inline constexpr const char* kLeaseSection = "TaskLease";
inline constexpr const char* kLeaseKey = "Holder";
// gtquery.ini: [Task] LeaseSeconds (default 60; 0 turns the lease off).
inline constexpr const char* kTaskSettingsSection = "Task";
inline constexpr const char* kLeaseSecondsName = "LeaseSeconds";
inline constexpr int32_t kDefaultLeaseSeconds = 60;
inline constexpr int32_t kMaxLeaseSeconds = 86400;

// The lease length from the setting's text: the default when missing, not a number or negative,
// 0 for off, at most kMaxLeaseSeconds.
int32_t LeaseSecondsFromSetting(const std::optional<int64_t>& value);

// "host=<h> pid=<p> id=<i>": the host name keeps letters, digits, '.', '-' and '_' (others become
// '_'), at most 64 of them; the instance id is 16 hexadecimal digits.
std::string LeaseOwnerText(const std::string& hostName, uint32_t pid, uint64_t instanceId);
// "host=<h> pid=<p> id=": every owner text of that process.
std::string LeaseOwnerPrefix(const std::string& hostName, uint32_t pid);

// `stamp` (YYYYMMDDHH24MISS) plus `seconds`, in the same form; nullopt when stamp is not one.
std::optional<std::string> AddSecondsToStamp(const std::string& stamp, int64_t seconds);

// The statements, for one task number and owner. `deadOwnerPrefix` (may be empty) names a process
// known to have ended (the previous holder of this home's lock file): its row is free as well.
struct LeaseStatements {
    LeaseStatements(int32_t taskNo, const std::string& owner, const std::string& deadOwnerPrefix = {});
    std::string Now() const;                                  // the database's time, YYYYMMDDHH24MISS
    std::string Read() const;                                 // the row's value
    std::string InsertFree() const;                           // a free row, only when there is none
    std::string Claim(const std::string& expiryStamp) const;  // the compare-and-set
    std::string Release() const;                              // own row only

private:
    std::string task_;   // the task number in decimal
    std::string key_;    // the row's WHERE terms (unqualified)
    std::string keyO_;   // the same for the alias O
    std::string owner_;  // Q(owner)
    std::string dead_;   // the terms for the dead owner's row, or ""
    std::string deadO_;
};

class TTaskLease final : public ITaskLease {
public:
    // `log` receives level-0 lines about failed statements (one per change of the failure text).
    // Sends nothing until asked: the first Renew, ReadyForPass or ContinuePass claims the row. The
    // destructor does not release it; whoever holds the lease calls Release.
    TTaskLease(int32_t taskNo, int32_t leaseSeconds, std::string owner, LeaseDatabase db,
               std::function<uint32_t()> tickCount, std::function<void(int, const std::string&)> log,
               const std::string& deadOwnerPrefix = {});

    int32_t TaskNo() const override { return taskNo_; }
    bool Renew() override;
    bool ReadyForPass() override;
    bool ContinuePass() override;
    bool Keep() override;
    std::string Refusal() const override { return refusal_; }
    std::string Holder() const override { return holder_; }
    void Release() override;

    const std::string& Owner() const { return owner_; }
    // Milliseconds left on this instance's own deadline (0 when not held).
    uint32_t RemainingMs() const;

private:
    enum class Outcome { Held, Refused, Unreachable, Failed };
    Outcome Attempt();
    bool Claim(const std::string& expiry);
    // The database cannot be reached and did not refuse the lease last time it answered: the task
    // goes on as a single instance.
    bool Unanswered() const;
    std::optional<std::string> ReadHolder();

    // Constant after construction, but for the dead owner's terms, dropped at the first answer.
    int32_t taskNo_;
    uint32_t lengthMs_;
    std::string owner_;
    LeaseStatements sql_;
    std::string deadOwnerPrefix_;
    LeaseDatabase db_;
    std::function<uint32_t()> tick_;
    std::function<void(int, const std::string&)> log_;
    // The lease as last seen, changed by every ask.
    bool held_ = false;
    bool claimed_ = false;      // held at some time since the last release
    bool unreachable_ = false;  // the last attempt could not reach the database
    bool refused_ = false;      // the last answer was a refusal
    uint32_t renewedTick_ = 0;  // when the last successful renewal started
    bool attempted_ = false;
    uint32_t attemptTick_ = 0;  // when the last attempt started
    std::string refusal_;       // the database's message of the last attempt it refused
    std::string holder_;
    std::string lastFailure_;
};

}  // namespace gtquery

namespace gtquery {

// The production lease of the remembered task number: its statements go through the SQL gateway
// (on the trading database's own clock), its length comes from gtquery.ini. Null when the setting
// turns the lease off.
std::unique_ptr<ITaskLease> CreateProductionTaskLease();

}  // namespace gtquery

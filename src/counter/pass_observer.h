#pragma once
// What a running synchronisation pass reports to the task that runs it, and asks of it between two
// accounts and between two pages of one counter query. Every call comes on the pass's own thread.
// A pass without an observer runs to its end and reports nothing.
#include <cstdint>
#include <string>
#include <vector>

namespace gtquery {

enum class MirrorTable { Entrusts, Deals, Shares };

// ImportCounterData's result when the observer ended the import early: what was stored is whole
// rows, and the pass may still be closed (liquidated and settled).
inline constexpr int32_t kImportEndedEarly = 1;

class IPassObserver {
public:
    virtual ~IPassObserver() = default;

    // Asked before every counter request of the import but the first (between two queries, two pages,
    // two accounts) and between two rows: false ends the import there and nothing more is stored (a
    // stop was requested, the task lost its right to run).
    virtual bool ContinuePass() { return true; }
    // Asked before every call of the pass's closing steps (the liquidation, each settlement record):
    // false sends nothing more in this pass (the right to run is lost, or a stop ends the closing).
    virtual bool ContinueClosing() { return true; }
    // The settlement begins: a stop that arrives from now on ends it after the record it is on.
    virtual void SettlementBegins() {}
    // A call of the closing steps failed or timed out: once a stop was requested the closing ends there.
    virtual void ClosingCallFailed() {}
    // The account list is open: `total` rows will be run through.
    virtual void AccountsListed(int32_t /*total*/) {}
    // One account row is done; `failed` when one of its queries or its import failed.
    virtual void AccountDone(const std::string& /*capitalAccount*/, bool /*failed*/) {}
    // Before AccountDone of a failed account when the failure was a row that could not be stored (its
    // value refused by the checks or the database, a lock, a database refusing statements), not a
    // counter query.
    virtual void AccountStoreFailed(const std::string& /*capitalAccount*/) {}
    // One counter request was answered; `rows` is what its page holds.
    virtual void CounterPage(int32_t /*rows*/) {}
    // One row was stored in a mirror table.
    virtual void RowStored(MirrorTable /*table*/) {}
};

// Several observers heard as one: every report goes to each in order; the pass goes on only while
// every one of them agrees (each is asked, so each can renew or log what it must).
class PassObserverChain final : public IPassObserver {
public:
    // Observers are not owned; null entries are skipped.
    void Add(IPassObserver* observer) {
        if (observer) observers_.push_back(observer);
    }
    bool ContinuePass() override {
        bool go = true;
        for (auto* o : observers_) go = o->ContinuePass() && go;
        return go;
    }
    bool ContinueClosing() override {
        bool go = true;
        for (auto* o : observers_) go = o->ContinueClosing() && go;
        return go;
    }
    void SettlementBegins() override {
        for (auto* o : observers_) o->SettlementBegins();
    }
    void ClosingCallFailed() override {
        for (auto* o : observers_) o->ClosingCallFailed();
    }
    void AccountsListed(int32_t total) override {
        for (auto* o : observers_) o->AccountsListed(total);
    }
    void AccountDone(const std::string& capitalAccount, bool failed) override {
        for (auto* o : observers_) o->AccountDone(capitalAccount, failed);
    }
    void AccountStoreFailed(const std::string& capitalAccount) override {
        for (auto* o : observers_) o->AccountStoreFailed(capitalAccount);
    }
    void CounterPage(int32_t rows) override {
        for (auto* o : observers_) o->CounterPage(rows);
    }
    void RowStored(MirrorTable table) override {
        for (auto* o : observers_) o->RowStored(table);
    }

private:
    std::vector<IPassObserver*> observers_;
};

}  // namespace gtquery

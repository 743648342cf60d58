#pragma once
// What the row handlers need of the trading database: one-value reads for the duplicate checks, the
// statements that store rows, and the time of storing. The synchronisation object provides the real
// one (the public function library and its gateway query); tests provide their own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/variant.h"

namespace gtquery {

// A read or a statement that the database (or the way to it) refused, as against a value the
// imports' own checks refused. The message is the caller's; DatabaseMessage is what came back.
class StoreFailure : public Failure {
public:
    StoreFailure(const std::string& message, std::string databaseMessage)
        : Failure(message), databaseMessage_(std::move(databaseMessage)) {}
    const std::string& DatabaseMessage() const { return databaseMessage_; }

private:
    std::string databaseMessage_;
};

class ICounterRowStore;

// What a refusal means for the pass.
enum class StoreRefusal {
    RowValue,  // the database refuses this row's value (ORA-01438, ORA-01426, ORA-01722, ORA-12899, date
               // formats): the row's account fails, as with the imports' own checks
    Locked,    // ORA-00054, or ORA-00001 for a block: the account fails; the next pass stores its rows
    Database,  // anything else (no space, lost connection, gateway down): the synchronisation ends
};
// By the first Oracle code in the text: the database's own comes first, before any statement or
// request package that a wrapper appends (which may quote counter values).
StoreRefusal ClassifyStoreRefusal(std::string_view databaseMessage);

// Sends one row's conditional insert. A unique key that refuses it (ORA-00001) means another session
// stored the same row between the duplicate check and the insert: the row is stored, not by this
// call, and false is returned. Every other refusal travels on.
bool StoreConditionalInsert(ICounterRowStore& store, const std::string& sql);

// Called on the pass's thread only. Every method reports failure by throwing `Failure`; a refusal of
// the database itself as `StoreFailure`.
class ICounterRowStore {
public:
    virtual ~ICounterRowStore() = default;
    // The first column of the first row of a SELECT (_FetchSQL with 20, 0, 0).
    virtual Variant FetchValue(const std::string& sql) = 0;
    // The rows of a SELECT through the gateway, every value as text (null as the empty text); the
    // batched writes read a page's stored identities with it.
    virtual std::vector<std::vector<std::string>> FetchRows(const std::string& sql) = 0;
    // A statement that returns no rows; raises " 执行sql失败:" + message + " sql: " + sql.
    virtual void RunSQL(const std::string& sql) = 0;
    // Current time as hhmmss (_kxGetTime).
    virtual int32_t CurrentTime() = 0;
};

}  // namespace gtquery

#pragma once
// The gateway dataset: SQL text and request options, one middleware call per open or ExecSQL, and the
// rows of the last query served from its record store.
//
//   TKXQuery q;
//   q.SQL().Clear(); q.SQL().Add("select sysdate from dual ");
//   q.Open();
//   for (q.First(); !q.Eof(); q.Next()) use(q.FieldByName("SYSDATE").AsString());
//   q.Close();
//   q.SQL().Clear(); q.SQL().Add("update t set a = 1"); int rows = q.ExecSQL();
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/variant.h"
#include "gateway/gateway_package.h"
#include "gateway/record_store.h"

namespace gtquery {

class TKxDataSet;

// The SQL line list; every change tells the dataset (parameters rebuilt, field definitions stale).
class TKxSqlLines {
public:
    explicit TKxSqlLines(std::function<void()> changed) : changed_(std::move(changed)) {}
    void Clear();
    void Add(const std::string& line);
    // Replaces the lines with the text split at CR LF / LF / CR.
    void SetText(const std::string& text);
    // Every line followed by CR LF.
    std::string Text() const;
    size_t Count() const { return lines_.size(); }
    const std::string& operator[](size_t i) const { return lines_[i]; }

private:
    std::vector<std::string> lines_;
    std::function<void()> changed_;
};

// A field definition made from a column of the record store.
struct TKxFieldDef {
    std::string Name;
    int DataType = ftString;
    int Size = 0;
    bool Required = false;
    bool InternalCalc = false;
};

// A field of the open dataset. Values are read from the current record through the record store.
// The dataset owns its fields: a TKxField& or TKxField* it hands out stays valid until the dataset
// closes or reopens, never longer. Reads and writes go through the owner and fail as it does.
class TKxField {
public:
    TKxField(TKxDataSet& owner, int index, const TKxFieldDef& def);
    const std::string& FieldName() const { return def_.Name; }
    int DataType() const { return def_.DataType; }
    int Size() const { return def_.Size; }
    bool Required() const { return def_.Required; }
    int Index() const { return index_; }

    Variant AsVariant() const;  // null variant for a null value
    bool IsNull() const { return AsVariant().IsNull(); }
    std::string AsString() const;  // "" for null; date-times "yyyy-mm-dd[ hh:nn:ss]"
    int32_t AsInteger() const;     // 0 for null
    int64_t AsLargeInt() const;    // 0 for null
    double AsFloat() const;        // 0 for null
    double AsDateTime() const;     // 0 for null
    bool AsBoolean() const;        // false for null

    // Editing (the dataset must be in edit or insert state).
    void SetValue(const Variant& value);
    void SetAsString(const std::string& text) { SetValue(Variant(text)); }
    void SetAsInteger(int32_t v) { SetValue(Variant(v)); }
    void Clear() { SetValue(Variant()); }

private:
    TKxDataSet* owner_;
    int index_;
    TKxFieldDef def_;
};

// Automatic-update modes.
enum TKxAutoUpdateMode : int { apUserProgram = 0, apAfterPost = 1, apBeforeClose = 2 };

// Dataset states.
enum class TKxDataSetState { Inactive, Browse, Edit, Insert };

// One gateway request at a time, and its result. Not thread-safe: a dataset belongs to the thread that
// uses it (the run loop's worker). Failures are thrown as `Failure` with the text an operator sees in
// the task log; a failed open leaves the dataset closed, a failed statement leaves an open result as it was.
class TKxDataSet {
public:
    using ExecuteEvent = std::function<void(TKxDataSet& sender, Variant& ownerData)>;

    explicit TKxDataSet(std::string name = {});
    virtual ~TKxDataSet();
    TKxDataSet(const TKxDataSet&) = delete;
    TKxDataSet& operator=(const TKxDataSet&) = delete;

    const std::string& Name() const { return name_; }

    // ---- request properties
    TKxSqlLines& SQL() { return sql_; }
    const TKxSqlLines& SQL() const { return sql_; }
    TKxParams& Params() { return params_; }
    TKxParam* FindParam(const std::string& name);    // ASCII case ignored
    TKxParam& ParamByName(const std::string& name);  // fails "Parameter '<name>' not found"
    const std::string& QueryName() const { return queryName_; }
    void SetQueryName(const std::string& v) { queryName_ = v; }
    const std::string& QueryCondition() const { return queryCondition_; }
    void SetQueryCondition(const std::string& v) { queryCondition_ = v; }
    int32_t ConnectNO() const { return connectNo_; }
    void SetConnectNO(int32_t v);  // stores the absolute value
    int32_t BeginDate() const { return beginDate_; }
    void SetBeginDate(int32_t v);  // absolute value
    int32_t EndDate() const { return endDate_; }
    void SetEndDate(int32_t v);  // absolute value
    const std::string& Q7QueryName() const { return q7QueryName_; }
    void SetQ7QueryName(const std::string& v) { q7QueryName_ = v; }
    int32_t TimeOut() const { return timeOut_; }
    void SetTimeOut(int32_t v);  // negative values ignored
    bool CloseSelectSql() const { return closeSelectSql_; }
    void SetCloseSelectSql(bool v) { closeSelectSql_ = v; }
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& v) { databaseName_ = v; }
    ExecuteEvent BeforeExecute, AfterExecute;

    // ---- record-store properties
    bool CheckFieldExist() const { return checkFieldExist_; }
    void SetCheckFieldExist(bool v) { checkFieldExist_ = v; }
    TKxAutoUpdateMode AutoUpdateMode() const { return autoUpdateMode_; }
    void SetAutoUpdateMode(TKxAutoUpdateMode v) { autoUpdateMode_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }

    // ---- open state
    bool Active() const { return active_; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    // Open runs the SQL text (or the named query) as a select and goes to the first row; it throws
    // the request's failure as it comes ("查询失败[n]:..."), and "InternalOpen[step] Error:" when the
    // fields cannot be made from the rows. Opening an open dataset or closing a closed one does nothing.
    // Runs the SQL text as a statement; returns the affected-row count, 0 or -999 (the connection
    // lookup asked that nothing be sent). An open result stays open, on its current row.
    // BeforeExecute runs before the request; AfterExecute only when it succeeded.
    int32_t ExecSQL();

    // ---- navigation and fields
    // Moving on a closed dataset throws "Cannot perform this operation on a closed dataset"; the counts
    // read 0 on a closed dataset. SetRecNo out of 1..RecordCount() is ignored.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const;
    int RecNo() const;
    void SetRecNo(int r);
    TKxBookmark GetBookmark() const;
    void GotoBookmark(const TKxBookmark& bookmark);

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TKxField& Fields(int i);                         // fails "List index out of bounds (i)"
    TKxField* FindField(const std::string& name);    // ASCII case ignored; nullptr when none
    TKxField& FieldByName(const std::string& name);  // fails "Field '<name>' not found"
    const std::vector<TKxFieldDef>& FieldDefs() const { return fieldDefs_; }

    // ---- editing
    // Edit, Insert and Delete throw "Cannot modify a read-only dataset" on a read-only dataset. In
    // automatic-update mode (apAfterPost) Post and Delete also send the edit statement at once (the row
    // is chosen by its row id or its key columns) and throw when the table has no key or an update
    // changed other than one row ("更新到数据库失败！"). A failed Post keeps the edit state for a retry,
    // a failed Delete keeps the row.
    TKxDataSetState State() const { return state_; }
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();

    // ---- introspection
    const TKxDBList& RecordStore() const { return store_; }
    TKxDBList& RecordStore() { return store_; }
    // The request package of the last request (error texts append it).
    const std::string& LastRequestPackage() const { return lastPackage_; }
    // The table word of the last rewritten select (automatic-update mode).
    const std::string& UpdateTable() const { return updateTable_; }

    // The middleware request of open (kind 1) and ExecSQL (kind 2): builds, signs and sends the package
    // and parses the reply. Throws "请指定查询名或SQL语句！" when there is neither a query name nor SQL
    // text, and what the round trip or ParseDBDatas throws. An overlong call is also reported to the
    // database.
    int32_t ExecuteGatewayRequest(int requestKind);
    // Interprets a reply: loads the rows of a query (copied; `reply` is only read during the call), reads
    // the outcome of a statement; failures are wrapped "查询失败[n]:" / "执行失败[n]:" with the request
    // package appended (left off for a lost connection, ORA-03114, or when env Sysparameter62395 is "1").
    [[nodiscard]] int32_t ParseDBDatas(int requestKind, const char* reply, size_t length);

private:
    friend class TKxField;
    // ParseDBDatas on a reply that the store may keep (`owned` holds it) instead of copying it.
    [[nodiscard]] int32_t ParseReply(int requestKind, const char* reply, size_t length, TReplyBuffer* owned);
    void SqlChanged();
    void RebuildParams();
    void InternalOpen();
    void InternalClose();
    void CheckActive() const;
    void SyncCursorState();
    Variant FieldValue(int fieldIndex);
    void SetFieldValue(int fieldIndex, const Variant& value);
    // Editing helpers (dataset_edit.cpp).
    std::string PreparedSqlText();
    std::string RowCondition(int rowIndex);
    std::string ValueLiteral(const Variant& value, int dataType) const;
    void SendEditStatement(const std::string& head, const std::string& condition, bool rowIdFlag, bool insertFlag);
    int32_t ExecuteStatementText(const std::string& sqlText);
    void CheckRequiredFields();

    // All fields below belong to the owning thread; nothing is shared.
    // Request properties, set by the caller.
    std::string name_;
    TKxSqlLines sql_;
    TKxParams params_;
    std::string queryName_, queryCondition_, q7QueryName_, databaseName_;
    int32_t connectNo_ = 0, beginDate_ = 0, endDate_ = 0, timeOut_ = 0;
    bool closeSelectSql_ = false;
    bool checkFieldExist_ = true;
    TKxAutoUpdateMode autoUpdateMode_ = apUserProgram;
    bool readOnly_ = false;
    // The open result: the rows, their field definitions and fields (rebuilt on every open).
    bool active_ = false;
    bool fieldDefsStale_ = true;
    bool eof_ = true, bof_ = true;
    TKxDBList store_;
    std::vector<TKxFieldDef> fieldDefs_;
    std::vector<std::unique_ptr<TKxField>> fields_;
    std::vector<int> fieldColumns_;  // binding cache: field position -> column index (-1 none)
    std::string lastPackage_;
    std::string updateTable_;
    // Edit buffer: one optional value per field (set = edited), and the row being edited/inserted.
    TKxDataSetState state_ = TKxDataSetState::Inactive;
    std::vector<std::optional<Variant>> editValues_;
    int editRow_ = -1;
    int insertBefore_ = -1;
    bool rowIdFlag_ = false;
    // Text sent in place of the SQL text (edit statements); empty = the SQL text.
    std::optional<std::string> overrideSql_;
};

// The dataset under its registered name; it adds no behaviour.
class TKXQuery : public TKxDataSet {
public:
    using TKxDataSet::TKxDataSet;
};

}  // namespace gtquery

// Editing of a gateway dataset: the store's edits and, in automatic-update mode, the statements that
// write each post and delete to the database first.
#include <cstdio>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/kx_query.h"
#include "gateway/select_rewrite.h"

namespace gtquery {

namespace {

bool IsDateType(int t) { return t == ftDate || t == ftTime || t == ftDateTime; }

// "YYYYMMDD HH:mm:ss"
std::string DateLiteralText(double dt) {
    // Milliseconds are decoded but not written, so a time is kept to the whole second.
    int y, m, d, h, n, s, ms;
    DecodeDate(dt, y, m, d);
    DecodeTime(dt, h, n, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d", y, m, d, h, n, s);
    return buf;
}

// The mask mirrors the text DateLiteralText writes, so the two must change together: 5 March 2024,
// 14:07:09 goes out as TO_DATE('20240305 14:07:09','yyyymmdd hh24:mi:ss').
std::string ToDate(const std::string& text) { return "TO_DATE('" + DoubleQuotes(text) + "','yyyymmdd hh24:mi:ss')"; }

// The text a field's value takes in the record store.
std::string StoreText(const Variant& v, int dataType) {
    if (v.IsNull()) return {};
    // The value's own kind counts as well as the field's type, so a date put into a text field is
    // stored in the same date form.
    if (IsDateType(dataType) || v.kind() == Variant::Kind::DateTime) return DateLiteralText(v.AsDateTime());
    return v.AsString();
}

}  // namespace

// Post and Delete take their table name from updateTable_, which is filled here, so in
// automatic-update mode this must have run before either of them. Clearing it first keeps the
// table of an earlier select from surviving into the next one.
std::string TKxDataSet::PreparedSqlText() {
    std::string text = sql_.Text();
    updateTable_.clear();
    if (autoUpdateMode_ != apAfterPost) return text;
    return RewriteSelectForUpdate(text, updateTable_);
}

std::string TKxDataSet::ValueLiteral(const Variant& value, int dataType) const {
    // Oracle treats '' as null, so in a set or values list this writes a null.
    if (value.IsNull()) return "''";
    if (IsDateType(dataType) || value.kind() == Variant::Kind::DateTime)
        return ToDate(DateLiteralText(value.AsDateTime()));
    return QuoteSql(value.AsString());
}

// Builds the where clause that finds one stored row, from the rowid if the row has one, else from
// the fields marked Required. It only ever raises rowIdFlag_, so callers must clear the flag
// before the call. An empty result means the row cannot be identified, and callers must then stop,
// since the statement would otherwise hit the whole table.
std::string TKxDataSet::RowCondition(int rowIndex) {
    const TKxDBFields& cols = store_.Columns();
    if (cols.RowIdColumn >= 0) {
        auto rowId = store_.ColumnTextAt(rowIndex, cols.RowIdColumn);
        if (rowId && !rowId->empty()) {
            rowIdFlag_ = true;
            return " where rowid = " + QuoteSql(*rowId);
        }
    }
    std::string cond;
    for (size_t i = 0; i < fieldDefs_.size(); ++i) {
        const TKxFieldDef& def = fieldDefs_[i];
        if (!def.Required || def.InternalCalc) continue;
        int column = fieldColumns_[i];
        std::string literal;
        // XML rows yield typed values that ValueLiteral can format, while other rows yield plain
        // text, which is quoted or wrapped in TO_DATE as it stands.
        if (store_.Format() == kFormatXml) {
            literal = ValueLiteral(
                column < 0 ? Variant() : store_.ColumnValue(rowIndex, column, def.DataType, def.Name), def.DataType);
        } else {
            std::string text = column < 0 ? std::string() : store_.ColumnTextAt(rowIndex, column).value_or("");
            literal = IsDateType(def.DataType) ? ToDate(text) : QuoteSql(text);
        }
        cond += def.Name + " = " + literal + " and ";
    }
    if (cond.empty()) return {};
    // Drops the last " and ", five characters: "A = '1' and B = '2' and " becomes "A = '1' and B =
    // '2'".
    cond.resize(cond.size() - 5);
    return " where " + cond;
}

// Puts the given statement in place of the dataset's own SQL for one request. The guard empties
// the slot even when the request throws, so a failed update cannot leave its text behind for the
// next open. It empties the slot and does not put back an earlier value, so calls must not nest.
int32_t TKxDataSet::ExecuteStatementText(const std::string& sqlText) {
    struct Restore {
        std::optional<std::string>& slot;
        ~Restore() { slot.reset(); }
    } restore{overrideSql_};
    overrideSql_ = sqlText;
    return ExecuteGatewayRequest(kGatewayExecute);
}

void TKxDataSet::SendEditStatement(const std::string& head, const std::string& condition, bool rowIdFlag,
                                   bool insertFlag) {
    std::string statement;
    // A rowid names one row and an insert has no condition, so both go out as they are. A
    // condition on key fields could match several rows, so that statement is wrapped in a block
    // that counts the matches first, changes and commits only when there is exactly one, and
    // raises e_return otherwise.
    if (rowIdFlag || insertFlag) {
        statement = head + condition;
    } else {
        statement = "declare\r\n  cnt number:=0;\r\n  e_return exception;\r\nbegin\r\n select count(*) into cnt from " +
                    updateTable_ + condition + ";" + "\r\n" + " if cnt=1 then" + "\r\n" + head + condition + ";" +
                    "\r\n" + "    commit;" + "\r\n" + " else " + "\r\n" + "    raise e_return;" + "\r\n" + "  end if;" +
                    "\r\n" + "end;";
    }
    int32_t r = ExecuteStatementText(statement);
    // Post and Delete touch the store only after this call, so a failure here leaves the stored
    // row as it was.
    if (!rowIdFlag && !insertFlag && r != 1) throw Failure("更新到数据库失败！");
}

// In an edit only the fields that were set are checked, while an insert checks every required
// field, set or not. A text of blanks counts as empty.
void TKxDataSet::CheckRequiredFields() {
    for (size_t i = 0; i < fieldDefs_.size(); ++i) {
        const TKxFieldDef& def = fieldDefs_[i];
        if (!def.Required || def.InternalCalc) continue;
        // Post calls this before it resizes editValues_, hence the bounds test.
        bool changed = i < editValues_.size() && editValues_[i].has_value();
        if (state_ == TKxDataSetState::Edit && !changed) continue;
        Variant v = FieldValue(static_cast<int>(i));
        if (Trim(v.AsString()).empty()) throw Failure("字段" + def.Name + "不能为空！");
    }
}

void TKxDataSet::SetFieldValue(int fieldIndex, const Variant& value) {
    if (state_ != TKxDataSetState::Edit && state_ != TKxDataSetState::Insert)
        throw Failure("Dataset not in edit or insert mode");
    if (fieldIndex < 0 || fieldIndex >= FieldCount()) throw Failure("InternalGetIndex错误！");
    editValues_.resize(fields_.size());
    // The value only waits here until Post. A null value still counts as a change, because the
    // slot then holds a null Variant and not nullopt, which marks an untouched field.
    editValues_[static_cast<size_t>(fieldIndex)] = value;
}

void TKxDataSet::Edit() {
    CheckActive();
    // A second call keeps the values already entered.
    if (state_ == TKxDataSetState::Edit || state_ == TKxDataSetState::Insert) return;
    if (readOnly_) throw Failure("Cannot modify a read-only dataset");
    if (!store_.HasCurrent()) throw Failure("No Records");
    state_ = TKxDataSetState::Edit;
    // Post writes to this remembered row, even if the store's current row has moved by then.
    editRow_ = store_.CurrentIndex();
    editValues_.assign(fields_.size(), std::nullopt);
}

// Drops any edit or insert in progress and notes where the new row will go: before the current
// row, or at the end when there is none. The store gets no row until Post, so Cancel has nothing
// to undo there.
void TKxDataSet::Insert() {
    CheckActive();
    if (readOnly_) throw Failure("Cannot modify a read-only dataset");
    if (state_ != TKxDataSetState::Browse) Cancel();
    state_ = TKxDataSetState::Insert;
    insertBefore_ = store_.HasCurrent() ? store_.CurrentIndex() : store_.RowCount();
    editValues_.assign(fields_.size(), std::nullopt);
}

void TKxDataSet::Append() {
    Insert();
    insertBefore_ = store_.RowCount();
}

void TKxDataSet::Cancel() {
    if (state_ == TKxDataSetState::Edit || state_ == TKxDataSetState::Insert) state_ = TKxDataSetState::Browse;
    editValues_.clear();
    editRow_ = -1;
}

// The database comes first: if its statement fails, the exception leaves the store, the state and
// the entered values untouched, so the caller can correct them and post again, or cancel.
void TKxDataSet::Post() {
    if (state_ != TKxDataSetState::Edit && state_ != TKxDataSetState::Insert)
        throw Failure("Dataset not in edit or insert mode");
    CheckRequiredFields();
    bool inserting = state_ == TKxDataSetState::Insert;
    editValues_.resize(fields_.size());

    // Pass A: the database.
    if (autoUpdateMode_ == apAfterPost) {
        // RowCondition never lowers this flag, and a true left from an earlier row would send a
        // key condition without the counting block.
        rowIdFlag_ = false;
        std::string head, condition;
        bool insertFlag = false;
        std::vector<size_t> changed;
        for (size_t i = 0; i < fields_.size(); ++i)
            if (editValues_[i] && !fieldDefs_[i].InternalCalc) changed.push_back(i);
        // With no field to write, no statement is sent and the post concerns the store alone.
        if (!changed.empty()) {
            if (!inserting) {
                head = "update " + updateTable_ + " set ";
                for (size_t i : changed)
                    head += fieldDefs_[i].Name + " = " + ValueLiteral(*editValues_[i], fieldDefs_[i].DataType) + ",";
                // Removes the comma after the last assignment; the list is not empty here, so
                // there is one to remove.
                head.pop_back();
                // The store still holds the old values at this point, so the row is found even
                // when the edit changes a key field.
                condition = RowCondition(editRow_);
                if (condition.empty()) throw Failure("此表" + updateTable_ + "无主键！");
            } else {
                std::string names, values;
                for (size_t i : changed) {
                    names += fieldDefs_[i].Name + ",";
                    values += ValueLiteral(*editValues_[i], fieldDefs_[i].DataType) + ",";
                }
                names.pop_back();
                values.pop_back();
                head = "insert into " + updateTable_ + "(" + names + ") values " + "(" + values + ")";
                insertFlag = true;
            }
            SendEditStatement(head, condition, rowIdFlag_, insertFlag);
        }
    }

    // Pass B: the record store.
    int row = editRow_;
    if (inserting) {
        row = store_.InsertEmptyRow(insertBefore_);
        store_.SetCurrentIndex(row);
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
        // Fields without a store column are skipped. Unlike in pass A, a calculated field that has
        // a column is written.
        if (!editValues_[i] || fieldColumns_[i] < 0) continue;
        store_.SetColumnText(row, fieldColumns_[i], StoreText(*editValues_[i], fieldDefs_[i].DataType));
    }
    state_ = TKxDataSetState::Browse;
    editValues_.clear();
    editRow_ = -1;
    eof_ = bof_ = false;
}

// During an insert this only abandons the new row. Otherwise it drops pending edits and removes
// the current row, from the database first, so a failed statement keeps the row in the store.
void TKxDataSet::Delete() {
    CheckActive();
    if (readOnly_) throw Failure("Cannot modify a read-only dataset");
    if (state_ == TKxDataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (!store_.HasCurrent()) throw Failure("删除记录失败，未找到源记录！");
    int row = store_.CurrentIndex();
    if (autoUpdateMode_ == apAfterPost) {
        rowIdFlag_ = false;
        std::string condition = RowCondition(row);
        if (condition.empty()) throw Failure("当前表" + updateTable_ + "无主键，无法执行删除操作!");
        SendEditStatement("delete " + updateTable_, condition, rowIdFlag_, false);
    }
    store_.DeleteRow(row);
    // Both end flags are set only when the last row has gone.
    eof_ = store_.RowCount() == 0;
    bof_ = store_.RowCount() == 0;
}

}  // namespace gtquery

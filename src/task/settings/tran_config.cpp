/*
 * Presents rows of TSYSCONFIGURE as INI sections and keys by building one SQL text per operation
 * and running it on a single query object. Reads go through Query, which opens a result set;
 * changes go through Execute. Class, type and task number are part of every statement, which keeps
 * the settings of different tasks apart. Each statement replaces the one before it, so results are
 * copied out before the next call.
 */
#include "task/settings/tran_config.h"

#include "common/failure.h"
#include "common/gbk_text.h"

namespace gtquery {

TTranConfig::TTranConfig(int32_t taskNo, const std::string& connectionString) {
    // Checked before the query object is created. The number is then kept as text because it is
    // used only inside SQL strings.
    if (taskNo <= 0) throw Failure("任务编号必须大于零");
    taskNo_ = std::to_string(taskNo);
    query_ = std::make_unique<TADOQuery>();
    query_->SetConnectionString(connectionString);
}

TTranConfig::~TTranConfig() = default;

int TTranConfig::Query(const std::string& sql) {
    try {
        // An earlier read may have left its result set open, so it is closed before the new SQL is
        // set.
        query_->Close();
        query_->SetSQL(sql);
        query_->Open();
        return query_->RecordCount();
    } catch (...) {
        // Whatever was thrown becomes a Failure that carries the original message and the
        // statement.
        throw Failure("[Error]" + FailureMessage(std::current_exception()) + "[SQL]" + sql);
    }
}

int64_t TTranConfig::Execute(const std::string& sql) {
    try {
        query_->SetSQL(sql);
        return query_->ExecSQL();
    } catch (...) {
        throw Failure("[Error]" + FailureMessage(std::current_exception()) + "[SQL]" + sql);
    }
}

std::string TTranConfig::ReadString(const std::string& section, const std::string& key, const std::string& def) {
    // Section "Main" is sought as 'MAIN' against the upper-cased column, so "main" finds the same
    // row.
    const std::string sql =
        "SELECT VC_VALUE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND UPPER(VC_GROUP_CAPTION) = '" +
        UpperAscii(section) + "' AND UPPER(VC_VALUE_NAME) = '" + UpperAscii(key) + "' AND VC_TAB_CAPTION = '" +
        taskNo_ + "' AND C_TYPE = '4'";
    if (Query(sql) <= 0) return def;
    // Without an ORDER BY, which row comes first among several matches is up to the database.
    query_->First();
    return query_->FieldValue(0).AsString();  // a null value reads as ""
}

void TTranConfig::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string update = "UPDATE TSYSCONFIGURE SET VC_VALUE = " + QuoteSql(value) + " WHERE " +
                               "VC_CLASS_NAME = '" + "NewTran_INI" + "' AND UPPER(VC_GROUP_CAPTION) = '" +
                               UpperAscii(section) + "' AND UPPER(VC_VALUE_NAME) = '" + UpperAscii(key) +
                               "' AND VC_TAB_CAPTION = '" + taskNo_ + "' AND C_TYPE = '4'";
    // Anything but zero affected rows means the setting existed. Writing "interval" over a stored
    // "Interval" therefore changes the value and keeps the old spelling.
    if (Execute(update) != 0) return;
    const std::string insert =
        "INSERT INTO TSYSCONFIGURE(L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
        "VC_VALUE_NAME, VC_VALUE) VALUES(-99, '4', '" +
        taskNo_ + "', '" + "NewTran_INI" + "', '" + section + "', '" + key + "', " + QuoteSql(value) + ")";
    Execute(insert);
}

void TTranConfig::FillList(const std::string& sql, std::vector<std::string>& list, bool withValues) {
    // Cleared before the query runs, so a failing statement leaves the list empty rather than
    // holding old entries.
    list.clear();
    Query(sql);
    for (query_->First(); !query_->Eof(); query_->Next()) {
        std::string line = query_->FieldValue(0).AsString();
        // Gives lines such as "Interval=100"; a null value leaves "Interval=".
        if (withValues) {
            line += '=';
            line += query_->FieldValue(1).AsString();
        }
        list.push_back(std::move(line));
    }
}

void TTranConfig::ReadSection(const std::string& section, std::vector<std::string>& list) {
    FillList(
        "SELECT VC_VALUE_NAME FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND "
        "UPPER(VC_GROUP_CAPTION) = '" +
            UpperAscii(section) + "' AND VC_TAB_CAPTION = '" + taskNo_ + "' AND C_TYPE = '4'",
        list, false);
}

void TTranConfig::ReadSections(std::vector<std::string>& list) {
    // One row is one key, so a section with three keys is listed three times.
    FillList("SELECT VC_GROUP_CAPTION FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_TAB_CAPTION = '" +
                 taskNo_ + "' AND C_TYPE = '4'",
             list, false);
}

void TTranConfig::ReadSectionValues(const std::string& section, std::vector<std::string>& list) {
    // The column order matters: FillList takes the first field as the name and the second as the
    // value.
    FillList(
        "SELECT VC_VALUE_NAME, VC_VALUE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND "
        "UPPER(VC_GROUP_CAPTION) = '" +
            UpperAscii(section) + "' AND VC_TAB_CAPTION = '" + taskNo_ + "' AND C_TYPE = '4'",
        list, true);
}

void TTranConfig::EraseSection(const std::string& section) {
    // The affected row count is ignored, so erasing a section that has no rows is not an error.
    Execute("DELETE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_GROUP_CAPTION = '" + section +
            "' AND VC_TAB_CAPTION = '" + taskNo_ + "' AND C_TYPE = '4'");
}

void TTranConfig::DeleteKey(const std::string& section, const std::string& key) {
    // Here too, a key that matches no row is passed over silently.
    Execute("DELETE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_GROUP_CAPTION = '" + section +
            "' AND VC_VALUE_NAME = '" + key + "' AND VC_TAB_CAPTION = '" + taskNo_ + "' AND C_TYPE = '4'");
}

}  // namespace gtquery

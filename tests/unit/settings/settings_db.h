/*
 * Keeps a temporary SQLite file together with a connection of its own, so that a test can plant
 * rows, let the code under test work on the same file and then read back what was stored. The code
 * under test gets there by the connection string, either passed to it directly or published
 * through Remember.
 */
#pragma once
// A SQLite file with the configuration table, for the settings store and the settings dialog.
#include <string>
#include <vector>

#include "localdb/odbc_connection.h"
#include "platform/app/task_context.h"
#include "unit/localdb/temp_sqlite.h"

namespace gtquery::testing {

// The fields stand in the column order of the SELECT in Rows, which fills them by position.
struct ConfigRow {
    std::string operatorNo, type, task, cls, section, key, value;  // value "(null)" for SQL NULL
    bool operator==(const ConfigRow&) const = default;
};

class SettingsDb {
public:
    // Without the table, statements on TSYSCONFIGURE fail until CreateTable is called.
    explicit SettingsDb(bool withTable = true) {
        db_.Connect(file_.ConnectionString());
        if (withTable) CreateTable();
    }
    void CreateTable() {
        db_.Execute(
            "CREATE TABLE TSYSCONFIGURE(L_OPERATOR_NO INTEGER, C_TYPE CHAR(1), VC_TAB_CAPTION VARCHAR(32), "
            "VC_CLASS_NAME VARCHAR(64), VC_GROUP_CAPTION VARCHAR(64), VC_VALUE_NAME VARCHAR(64), "
            "VC_VALUE VARCHAR(255))");
    }
    void DropTable() { db_.Execute("DROP TABLE TSYSCONFIGURE"); }
    void Execute(const std::string& sql) { db_.Execute(sql); }
    std::string ConnectionString() const { return file_.ConnectionString(); }

    // Makes this file the store of task `taskNo`, as InitGTQueryTask would.
    void Remember(int taskNo) const {
        RememberTaskNumber(taskNo);
        RememberConnectionString(file_.ConnectionString());
    }

    // valueSql enters the statement as it stands: a text brings its own quotes, as in '300', and a
    // bare NULL stores SQL NULL. The other arguments are quoted here but not escaped, so they must
    // not contain an apostrophe.
    void Insert(const std::string& task, const std::string& section, const std::string& key,
                const std::string& valueSql, const std::string& type = "4", const std::string& cls = "NewTran_INI") {
        db_.Execute("INSERT INTO TSYSCONFIGURE VALUES(1, '" + type + "', '" + task + "', '" + cls + "', '" + section +
                    "', '" + key + "', " + valueSql + ")");
    }

    std::vector<ConfigRow> Rows() {
        std::vector<ConfigRow> rows;
        auto set = db_.Query(
            "SELECT L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
            "VC_VALUE_NAME, VC_VALUE FROM TSYSCONFIGURE ORDER BY rowid");
        for (const auto& r : set.rows)
            rows.push_back({r[0].AsString(), r[1].AsString(), r[2].AsString(), r[3].AsString(), r[4].AsString(),
                            r[5].AsString(), r[6].IsNull() ? "(null)" : r[6].AsString()});
        return rows;
    }

    // The stored value of section/key for task `task` (exact names), "(none)" when absent.
    std::string Value(const std::string& task, const std::string& section, const std::string& key) {
        // When a key is present twice, the row with the lower rowid answers.
        for (const auto& r : Rows())
            if (r.task == task && r.section == section && r.key == key) return r.value;
        return "(none)";
    }

private:
    // Declared before the connection, so it is destroyed after it.
    TempSqlite file_;
    OdbcConnection db_;
};

}  // namespace gtquery::testing

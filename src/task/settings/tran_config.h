#pragma once
// The task's settings store: rows of TSYSCONFIGURE (class 'NewTran_INI', type '4', told apart by the task
// number) presented as an INI file. Every statement runs at once on the store's own query and connection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "localdb/ado.h"
#include "task/settings/custom_ini_file.h"

namespace gtquery {

class TTranConfig final : public TCustomIniFile {
public:
    // Fails with "任务编号必须大于零" for a task number not above 0.
    TTranConfig(int32_t taskNo, const std::string& connectionString);
    ~TTranConfig() override;

    // Section and key match ASCII-case-insensitively; no row answers the default; a null value answers "".
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) override;
    // Updates every row matching case-insensitively; inserts one row, in the caller's letter case, when none did.
    void WriteString(const std::string& section, const std::string& key, const std::string& value) override;
    void ReadSection(const std::string& section, std::vector<std::string>& list) override;
    void ReadSections(std::vector<std::string>& list) override;  // once per row, duplicates kept
    void ReadSectionValues(const std::string& section, std::vector<std::string>& list) override;
    // These two compare section and key exactly.
    void EraseSection(const std::string& section) override;
    void DeleteKey(const std::string& section, const std::string& key) override;
    void UpdateFile() override {}

private:
    // Failures come out as "[Error]" + message + "[SQL]" + sql.
    int Query(const std::string& sql);
    int64_t Execute(const std::string& sql);
    void FillList(const std::string& sql, std::vector<std::string>& list, bool withValues);

    std::string taskNo_;
    std::unique_ptr<TADOQuery> query_;
};

}  // namespace gtquery

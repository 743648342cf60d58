/*
 * Loads and saves the two task settings under one process-wide lock, so a load in this process
 * cannot see one key of a save without the other. Each call opens its own store, declared after
 * the lock and therefore destroyed before the lock is released. Load and save must keep using the
 * same key pairs.
 */
#include "task/settings/gtquery_config.h"

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/app/task_context.h"
#include "task/settings/gtquery_config_form.h"
#include "task/settings/tran_config.h"

namespace gtquery {

std::mutex& ConfigLock() {
    static std::mutex lock;
    return lock;
}

void LoadGTQueryConfig(RGTQueryConfig& config) {
    std::lock_guard<std::mutex> hold(ConfigLock());
    TTranConfig store(RememberedTaskNumber(), RememberedConnectionString());
    config.QueryTime = store.ReadString("QueryTime", "openfundgtQueryTime", "600");
    config.OutSettle = store.ReadString("GTOutSettle", "openfundgtoutsettle", "1");
}

int64_t IntervalValue(const std::string& text) { return StrToInt64Def(ReplaceAll(text, ",", ""), 0); }

void SaveGTQueryConfig(const std::string& intervalText, bool settleChecked) {
    std::lock_guard<std::mutex> hold(ConfigLock());
    TTranConfig store(RememberedTaskNumber(), RememberedConnectionString());
    // The stored text is normalised: "1,200" is written as "1200", a form the loop's StrToInt can
    // read.
    store.WriteString("QueryTime", "openfundgtQueryTime", std::to_string(IntervalValue(intervalText)));
    store.WriteString("GTOutSettle", "openfundgtoutsettle", settleChecked ? "-1" : "0");
}

void SaveGTQueryConfig(const TFrmOpenFundGTQueryConfig& dialog) {
    SaveGTQueryConfig(dialog.IntervalText(), dialog.SettleChecked());
}

}  // namespace gtquery

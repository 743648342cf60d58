#include "task/settings/gtquery_config.h"

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/app/task_context.h"
#include "task/settings/gtquery_config_form.h"
#include "task/settings/tran_config.h"

namespace gtquery {

void LoadGTQueryConfig(RGTQueryConfig& config) {
    LoadGTQueryConfigOf(RememberedTaskNumber(), RememberedConnectionString(), config);
}

void SaveGTQueryConfig(const std::string& intervalText, bool settleChecked) {
    SaveGTQueryConfigOf(RememberedTaskNumber(), RememberedConnectionString(), intervalText, settleChecked);
}

void SaveGTQueryConfig(const TFrmOpenFundGTQueryConfig& dialog) {
    SaveGTQueryConfig(dialog.IntervalText(), dialog.SettleChecked());
}

}  // namespace gtquery

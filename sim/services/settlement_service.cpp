// svc_SettleMgt: settles one pending record (status '2'). The request must describe the record as it
// stands: its serial number, and a settle content that matches its cash and stock flags.
#include "common/convert.h"
#include "common/gbk_text.h"
#include "package_text.h"
#include "service_table.h"

namespace gtquery::world {

ServiceOutcome SettlementService(const ServiceCall& call) {
    std::string serialText = Trim(PackageValue(call.request, "l_serial_no").value_or(""));
    auto serial = TryStrToInt64(serialText);
    if (!serial) return ServiceOutcome::Fail("ORA-01722: invalid number (l_serial_no=" + serialText + ")");
    if (call.settings.faults.lockedSettlements.count(serialText))
        return ServiceOutcome::Fail(
            "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired "
            "(tpendsettle l_serial_no=" +
            serialText + ")");
    // Reaching the database may fail too (a server database that is down): that is the call's failure.
    TradeDb* handle = nullptr;
    try {
        handle = &call.session.TradeFor(call.settings);
        TradeDb& db = *handle;
        db.Begin();
        const auto row =
            db.Query("SELECT C_STATUS, C_CASHSETTLE_FLAG, C_STOCKSETTLE_FLAG FROM TPENDSETTLE WHERE L_SERIAL_NO = ?1",
                     {IntToStr(*serial)});
        if (row.empty()) {
            db.Rollback();
            return ServiceOutcome::Fail("待交收记录[" + serialText + "]不存在");
        }
        const std::string status = row[0][0].value_or(""), cash = row[0][1].value_or(""),
                          stock = row[0][2].value_or("");
        if (status == "2") {
            db.Rollback();
            return ServiceOutcome::Fail("待交收记录[" + serialText + "]已经交收");
        }
        std::string expected = stock == "1" ? (cash == "1" ? "3" : "2") : (cash == "1" ? "1" : "0");
        std::string content = Trim(PackageValue(call.request, "l_settle_content").value_or(""));
        if (content != expected) {
            db.Rollback();
            return ServiceOutcome::Fail("待交收记录[" + serialText + "]的交收内容[" + content + "]与记录不符，应为[" +
                                        expected + "]");
        }
        std::string timeText = Trim(PackageValue(call.request, "l_time").value_or(""));
        db.Execute(
            "UPDATE TPENDSETTLE SET C_STATUS = '2', C_SETTLE_PROCESS = '1', C_SECRSETTLE_PROCESS = '1', "
            "L_SETTLE_TIME = ?2 WHERE L_SERIAL_NO = ?1",
            {IntToStr(*serial), IntToStr(TryStrToInt64(timeText).value_or(0))});
        db.Commit();
    } catch (const std::exception& e) {
        if (handle) handle->Rollback();
        return ServiceOutcome::Fail(std::string("交收失败：") + e.what());
    }
    return ServiceOutcome::Ok(ErrReply(0, "待交收记录[" + serialText + "]交收成功"));
}

}  // namespace gtquery::world

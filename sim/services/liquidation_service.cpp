// svc_Elec_dx, liquidation type 1: every counter deal mirrored into TCOUNTEROPENFUNDDEAL and not yet
// liquidated (CLBZ '0') becomes one pending settlement of the business date; the deal is marked
// liquidated in the same transaction. The deals go in blocks of kBlock, a transaction each: a day of
// many deals is never held in memory nor in one transaction (which the write-ahead log would have to
// hold whole). A liquidation cut short leaves the blocks before it done; the next one does the rest.
#include <map>
#include <vector>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "package_text.h"
#include "service_table.h"
#include "world/world_init.h"

namespace gtquery::world {

namespace {

constexpr int64_t kBlock = 1000;

struct BusinessKind {
    int64_t buisinFlag;
    const char* cash;
    const char* stock;
    const char* direction;
};

// The counter's business flags and the trading system's business flags of tbusinflag.
BusinessKind KindOf(const std::string& flag) {
    if (flag == "120") return {2203, "1", "1", "1"};  // subscription in the offer period
    if (flag == "122") return {2201, "1", "1", "1"};  // subscription
    if (flag == "124") return {2202, "1", "1", "2"};  // redemption
    if (flag == "143") return {2204, "1", "0", "2"};  // cash dividend
    if (flag == "443") return {2207, "0", "1", "1"};  // dividend reinvested
    if (flag == "137") return {2205, "0", "1", "1"};  // switch in
    if (flag == "138") return {2206, "0", "1", "2"};  // switch out
    return {2299, "1", "0", "1"};
}

}  // namespace

ServiceOutcome LiquidationService(const ServiceCall& call) {
    std::string liqType = Trim(PackageValue(call.request, "cLiqType").value_or(""));
    if (liqType != "1") return ServiceOutcome::Ok(ErrReply(-1, "不支持的清算类型cLiqType[" + liqType + "]"));
    // Reaching the database may fail too (a server database that is down): that is the call's failure.
    TradeDb* handle = nullptr;
    int64_t created = 0, skipped = 0;
    try {
        handle = &call.session.TradeFor(call.settings);
        TradeDb& db = *handle;
        db.Begin();
        auto date = db.Query("SELECT L_INIT_DATE FROM TSYSINFO");
        if (date.empty() || !date[0][0]) throw DbError(0, "ORA-01403: no data found (business date)");
        const std::string today = *date[0][0];
        // Each block is read first, then written: the marks change the rows the selection walks.
        const std::string rowId = db.RowId();
        const std::string select =
            "SELECT " + rowId +
            ", FUND_ACCOUNT, BUSINESS_FLAG, BALANCE, SHARES, NAV, DELIVER_NO, ALLOTNO, FUND_CODE "
            "FROM TCOUNTEROPENFUNDDEAL WHERE nvl(CLBZ, '0') = '0'";
        const std::string order = " ORDER BY " + rowId + " LIMIT " + IntToStr(kBlock);
        const std::string mark = "UPDATE TCOUNTEROPENFUNDDEAL SET CLBZ = '1' WHERE " + rowId + " = ?1";
        DbCell after;  // the last deal of the block before
        for (;;) {
            // The block is read under the write lock: no other liquidation can take the same deals.
            if (!db.InTransaction()) db.Begin();
            const auto pending =
                after ? db.Query(select + " AND " + rowId + " > ?1" + order, {after}) : db.Query(select + order);
            if (pending.empty()) break;
            after = pending.back()[0];
            // An account's asset, read once a block (one transaction): a day has many deals per account.
            std::map<std::string, std::vector<DbRow>> assets;
            for (const auto& d : pending) {
                auto text = [&](size_t i) { return d[i].value_or(""); };
                const std::string account = text(1);
                auto known = assets.find(account);
                if (known == assets.end())
                    known = assets
                                .emplace(account, db.Query("SELECT L_FUND_ID, L_BASECOMBI_ID FROM TASSET WHERE "
                                                           "VC_CAPITAL_ACCOUNT = ?1 AND C_ASSET_STATUS = '1' ORDER BY "
                                                           // SQLite keeps a NUMBER as its text
                                                           "CAST(L_ASSET_ID AS NUMERIC) LIMIT 1",
                                                           {account}))
                                .first;
                const std::vector<DbRow>& asset = known->second;
                if (asset.empty()) {
                    ++skipped;  // a deal of an account the trading system does not know stays unliquidated
                    continue;
                }
                BusinessKind k = KindOf(Trim(text(2)));
                const std::string serial = IntToStr(db.NextVal("SEQ_PENDSETTLE_ID"));
                db.Execute(
                    "INSERT INTO TPENDSETTLE (L_SERIAL_NO, L_FUND_ID, L_BASECOMBI_ID, VC_ORIGINAL_NO, L_BUSIN_FLAG, "
                    "EN_SETTLE_BALANCE, L_SETTLE_AMOUNT, C_ENTRUST_DIRECTION, C_CASH_ENABLE_CHANGE_FLAG, "
                    "C_STOCK_ENABLE_CHANGE_FLAG, C_MARKET_NO, C_SETTLE_TYPE, C_BUSIN_PRO_TYPE, C_CASHSETTLE_FLAG, "
                    "C_STOCKSETTLE_FLAG, VC_CURRENCY_NO, VC_BIND_SEAT, VC_STOCKHOLDER_ID, C_INVEST_TYPE, "
                    "VC_INTER_CODE, C_STOCK_TYPE, L_RELATE_NO, C_CLEAR_SPEED, C_ENABLE_CHANGE_POINT, "
                    "L_CASH_ENABLE_CHANGE_DATE, L_SETTLE_FROZEN_DATE, C_BUSIN_CLASS, L_TRADE_DATE, EN_PRICE, C_STATUS, "
                    "EN_FEE_TOTAL, C_ASSET_SETTLE_FLAG, L_STOCK_ENABLE_CHANGE_DATE, VC_CONFIRM_NO, C_SETTLE_PROCESS, "
                    "C_SECRSETTLE_PROCESS, L_SETTLE_DATE, C_SETTLE_DFAULTD_STATUS, VC_CAPITAL_ACCOUNT) VALUES (?15, "
                    "?1, ?2, ?3, ?4, ?5, ?6, ?7, '1', '1', '6', '1', '1', ?8, ?9, 'CNY', '', '', '1', ?10, 'J', 0, '0', "
                    "'0', ?11, NULL, 'A', ?11, ?12, '0', 0, '0', ?11, ?13, NULL, NULL, ?11, '0', ?14)",
                    {asset[0][0], asset[0][1], "GT" + text(6), IntToStr(k.buisinFlag), d[3], d[4],
                     std::string(k.direction), std::string(k.cash), std::string(k.stock), d[8], today, d[5], d[7],
                     account, serial});
                db.Execute(mark, {d[0]});
                ++created;
            }
            db.Commit();
        }
        if (db.InTransaction()) db.Commit();
    } catch (const std::exception& e) {
        if (handle) handle->Rollback();
        return ServiceOutcome::Ok(ErrReply(-1, std::string("清算失败：") + e.what()));
    }
    // A counter that keeps trading: the next pass finds new flows.
    try {
        GrowCounterFlows(call.session.Counter(), call.settings.newFlowsPerPass);
    } catch (const std::exception&) {
        // the counter's growth is the world's business, not the liquidation's outcome
    }
    std::string msg = "清算完成：生成待交收记录" + IntToStr(created) + "笔";
    if (skipped) msg += "，" + IntToStr(skipped) + "笔成交的资金账号无对应资产，未清算";
    return ServiceOutcome::Ok(ErrReply(0, msg));
}

}  // namespace gtquery::world

// svc_Elec_dx, liquidation type 1: every counter deal mirrored into TCOUNTEROPENFUNDDEAL and not yet
// liquidated (CLBZ '0') becomes one pending settlement of the business date; the deal is marked
// liquidated in the same transaction. The deals go in blocks of kBlock, a transaction each: a day of
// many deals is never held in memory nor in one transaction (which the write-ahead log would have to
// hold whole). A liquidation cut short leaves the blocks before it done; the next one does the rest.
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
    auto& db = call.session.Trade();
    int64_t created = 0, skipped = 0;
    try {
        db.Exec("BEGIN IMMEDIATE");
        auto date = db.QueryValue("SELECT L_INIT_DATE FROM TSYSINFO");
        if (!date) throw DbError(0, "ORA-01403: no data found (business date)");
        int64_t today = StrToInt64Def(*date, 0);
        // Each block is read first, then written: the marks change the rows the selection walks.
        struct Deal {
            int64_t rowid;
            std::string account, flag, balance, shares, nav, deliver, allotno, fund;
        };
        std::vector<Deal> pending;
        auto deals = db.Prepare(
            "SELECT rowid, FUND_ACCOUNT, BUSINESS_FLAG, BALANCE, SHARES, NAV, DELIVER_NO, ALLOTNO, FUND_CODE "
            "FROM TCOUNTEROPENFUNDDEAL WHERE nvl(CLBZ, '0') = '0' AND rowid > ?1 ORDER BY rowid LIMIT ?2");
        auto asset = db.Prepare(
            "SELECT L_FUND_ID, L_BASECOMBI_ID FROM TASSET WHERE VC_CAPITAL_ACCOUNT = ?1 AND C_ASSET_STATUS = '1' "
            "ORDER BY CAST(L_ASSET_ID AS INTEGER) LIMIT 1");  // a NUMBER is kept as text: ordered as the number
        auto insert = db.Prepare(
            "INSERT INTO TPENDSETTLE (L_SERIAL_NO, L_FUND_ID, L_BASECOMBI_ID, VC_ORIGINAL_NO, L_BUSIN_FLAG, "
            "EN_SETTLE_BALANCE, L_SETTLE_AMOUNT, C_ENTRUST_DIRECTION, C_CASH_ENABLE_CHANGE_FLAG, "
            "C_STOCK_ENABLE_CHANGE_FLAG, C_MARKET_NO, C_SETTLE_TYPE, C_BUSIN_PRO_TYPE, C_CASHSETTLE_FLAG, "
            "C_STOCKSETTLE_FLAG, VC_CURRENCY_NO, VC_BIND_SEAT, VC_STOCKHOLDER_ID, C_INVEST_TYPE, VC_INTER_CODE, "
            "C_STOCK_TYPE, L_RELATE_NO, C_CLEAR_SPEED, C_ENABLE_CHANGE_POINT, L_CASH_ENABLE_CHANGE_DATE, "
            "L_SETTLE_FROZEN_DATE, C_BUSIN_CLASS, L_TRADE_DATE, EN_PRICE, C_STATUS, EN_FEE_TOTAL, "
            "C_ASSET_SETTLE_FLAG, L_STOCK_ENABLE_CHANGE_DATE, VC_CONFIRM_NO, C_SETTLE_PROCESS, C_SECRSETTLE_PROCESS, "
            "L_SETTLE_DATE, C_SETTLE_DFAULTD_STATUS, VC_CAPITAL_ACCOUNT) VALUES (kx_nextval('SEQ_PENDSETTLE_ID'), ?1, "
            "?2, ?3, ?4, ?5, ?6, ?7, '1', '1', '6', '1', '1', ?8, ?9, 'CNY', '', '', '1', ?10, 'J', 0, '0', '0', ?11, "
            "NULL, 'A', ?11, ?12, '0', 0, '0', ?11, ?13, NULL, NULL, ?11, '0', ?14)");
        auto mark = db.Prepare("UPDATE TCOUNTEROPENFUNDDEAL SET CLBZ = '1' WHERE rowid = ?1");
        int64_t after = 0;  // the last deal of the block before
        for (;;) {
            // The block is read under the write lock: no other liquidation can take the same deals.
            if (!db.InTransaction()) db.Exec("BEGIN IMMEDIATE");
            pending.clear();
            deals.Bind(1, after).Bind(2, kBlock);
            while (deals.Step())
                pending.push_back({deals.Int(0), deals.Text(1), deals.Text(2), deals.Text(3), deals.Text(4),
                                   deals.Text(5), deals.Text(6), deals.Text(7), deals.Text(8)});
            deals.Reset();
            if (pending.empty()) break;
            after = pending.back().rowid;
            for (const auto& d : pending) {
                const std::string& account = d.account;
                asset.Reset();
                asset.Bind(1, account);
                if (!asset.Step()) {
                    ++skipped;  // a deal of an account the trading system does not know stays unliquidated
                    continue;
                }
                BusinessKind k = KindOf(Trim(d.flag));
                insert.Reset();
                insert.Bind(1, asset.Int(0));
                if (asset.ColumnType(1) == SqliteStatement::Type::Null)
                    insert.BindNull(2);
                else
                    insert.Bind(2, asset.Int(1));
                insert.Bind(3, "GT" + d.deliver)
                    .Bind(4, k.buisinFlag)
                    .Bind(5, d.balance)
                    .Bind(6, d.shares)
                    .Bind(7, k.direction)
                    .Bind(8, k.cash)
                    .Bind(9, k.stock)
                    .Bind(10, d.fund)
                    .Bind(11, today)
                    .Bind(12, d.nav)
                    .Bind(13, d.allotno)
                    .Bind(14, account);
                while (insert.Step()) {
                }
                mark.Reset();
                mark.Bind(1, d.rowid);
                while (mark.Step()) {
                }
                ++created;
            }
            asset.Reset();
            db.Exec("COMMIT");
        }
        if (db.InTransaction()) db.Exec("COMMIT");
    } catch (const std::exception& e) {
        if (db.InTransaction()) {
            try {
                db.Exec("ROLLBACK");
            } catch (...) {
            }
        }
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

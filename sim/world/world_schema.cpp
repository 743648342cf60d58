#include "world_schema.h"

#include "sqlite_oracle_rules.h"

namespace gtquery::world {

namespace {

// Each column brings its own leading comma, so the result goes straight after a fixed column list:
// {"nav"} gives ", nav TEXT NOT NULL DEFAULT ''", and an empty list adds nothing. Names are pasted
// in unquoted and must be valid SQL identifiers.
std::string TextColumns(const std::vector<std::string>& cols) {
    std::string s;
    // A column left out of an INSERT reads back as empty text, so readers never meet NULL; an
    // explicit NULL makes the INSERT fail.
    for (const auto& c : cols) s += ", " + c + " TEXT NOT NULL DEFAULT ''";
    return s;
}

}  // namespace

std::string OracleTradeSchemaSql() {
    return R"SQL(
CREATE TABLE TSYSINFO (L_INIT_DATE NUMBER(8) NOT NULL);
CREATE TABLE KX_SEQUENCE (VC_NAME VARCHAR2(64) PRIMARY KEY, L_VALUE NUMBER(18) NOT NULL);

CREATE TABLE TSYSCONFIGURE (
  L_OPERATOR_NO NUMBER(10), C_TYPE CHAR(1), VC_TAB_CAPTION VARCHAR2(64), VC_CLASS_NAME VARCHAR2(64),
  VC_GROUP_CAPTION VARCHAR2(64), VC_VALUE_NAME VARCHAR2(64), VC_VALUE VARCHAR2(255));
CREATE TABLE TSYSPARAMETER (L_SERIAL_NO NUMBER(10) PRIMARY KEY, VC_NAME VARCHAR2(128), VC_VALUE VARCHAR2(255));
CREATE TABLE TFLOW (L_FLOW_ID NUMBER(10) PRIMARY KEY, VC_FLOW_NAME VARCHAR2(64), C_DEAL_FLAG CHAR(1));

CREATE TABLE TSECURITIESBRANCH (
  L_SERIAL_NO NUMBER(10) PRIMARY KEY, VC_BRANCH_CODE VARCHAR2(32) NOT NULL, VC_BRANCH_NAME VARCHAR2(64),
  C_DISTRIBUTION CHAR(1) NOT NULL, C_OUTFUND_INTERFACE CHAR(1));
CREATE TABLE TFUNDINFO (L_FUND_ID NUMBER(10) PRIMARY KEY, VC_FUND_NAME VARCHAR2(64), C_AGENT_TYPE CHAR(1));
CREATE TABLE TASSET (
  L_ASSET_ID NUMBER(10) PRIMARY KEY, L_FUND_ID NUMBER(10) NOT NULL, L_BASECOMBI_ID NUMBER(10),
  VC_ASSET_NAME VARCHAR2(64), VC_CAPITAL_ACCOUNT VARCHAR2(32), VC_CAPITAL_PASSWORD VARCHAR2(64),
  L_SECURITIES_BRANCH NUMBER(10), C_ASSET_STATUS CHAR(1));

CREATE TABLE TCOUNTEROPENFUNDENT (
  BRANCH_NO NUMBER(10), L_DATE NUMBER(8), L_TIME NUMBER(6), ENTRUST_NO NUMBER(20), OTHER_STKACCO VARCHAR2(32),
  ALLOT_DATE VARCHAR2(16), ALLOTDATE NUMBER(8), BUSINESS_FLAG VARCHAR2(16), BUSINESS_NAME VARCHAR2(64),
  BFLAG_NAME VARCHAR2(64), MONEY_TYPE VARCHAR2(8), BALANCE NUMBER(19,2), SHARES NUMBER(19,2),
  TRANS_CODE VARCHAR2(16), HOPE_DATE VARCHAR2(16), HOPEDATE VARCHAR2(16), FUND_ACCOUNT VARCHAR2(32),
  FUND_COMPANY VARCHAR2(16), FARE_SX VARCHAR2(16), FUND_CODE VARCHAR2(16), FUND_NAME VARCHAR2(64),
  ALLOTNO VARCHAR2(32), DEAL_SHARE VARCHAR2(32), DEAL_SHARES VARCHAR2(32), DEAL_BALANCE VARCHAR2(32),
  POSITION_STR VARCHAR2(64), ENTRUST_STATUS VARCHAR2(8), STATUS_NAME VARCHAR2(64), ENTRUST_NAME VARCHAR2(64),
  EXCHANGE_NAME VARCHAR2(64), BONUS_TYPE VARCHAR2(8), BONUS_NAME VARCHAR2(64), CLBZ CHAR(1) DEFAULT '0');
CREATE TABLE TCOUNTEROPENFUNDDEAL (
  BRANCH_NO NUMBER(10), DELIVER_NO NUMBER(20), ALLOT_DATE VARCHAR2(16), ALLOTDATE NUMBER(8), ALLOTNO VARCHAR2(32),
  BUSINESS_FLAG NUMBER(10), BUSINESS_NAME VARCHAR2(64), BFLAG_NAME VARCHAR2(64), BALANCE NUMBER(19,2),
  SHARES NUMBER(19,2), L_DATE NUMBER(8), L_TIME NUMBER(6), TRANS_CODE VARCHAR2(16), HOPE_DATE VARCHAR2(16),
  HOPEDATE VARCHAR2(16), FUND_ACCOUNT VARCHAR2(32), FUND_COMPANY VARCHAR2(16), FUND_CODE VARCHAR2(16),
  FUND_NAME VARCHAR2(64), FARE_SX VARCHAR2(16), TA_FARE VARCHAR2(16), STAMP_TAX VARCHAR2(16),
  OTHER_FARE VARCHAR2(16), TAFARE VARCHAR2(16), STAMPTAX VARCHAR2(16), OTHERFARE VARCHAR2(16),
  EXCHANGE_NAME VARCHAR2(64), NAV NUMBER(19,4), CLBZ CHAR(1) DEFAULT '0', L_SETTLE_DATE VARCHAR2(16));
CREATE TABLE TCOUNTERFUNDSHARE (
  VC_BRANCH_NO VARCHAR2(32), VC_FUND_ACCOUNT VARCHAR2(32), VC_FUND_COMPANY VARCHAR2(16), VC_FUND_CODE VARCHAR2(16),
  C_STATUS VARCHAR2(8), L_DATE NUMBER(8), VC_STATUS_NAME VARCHAR2(64), EN_BEGIN_SHARE NUMBER(19,2),
  EN_CURRENT_SHARE NUMBER(19,2), EN_BUSINESS_FROZEN_SHARE NUMBER(19,2), EN_FROZEN_SHARE NUMBER(19,2),
  EN_LONG_FROZEN_SHARE NUMBER(19,2), L_ALLOT_DATE VARCHAR2(16), VC_ALLOTNO VARCHAR2(32), VC_POSITION_STR VARCHAR2(64),
  VC_EXCHANGE_NAME VARCHAR2(64), VC_FUND_NAME VARCHAR2(64), EN_NAV NUMBER(19,4), EN_MARKET_VALUE NUMBER(19,2),
  EN_ENABLE_SHARES NUMBER(19,2), C_CHARGE_TYPE VARCHAR2(8), VC_TYPE_NAME VARCHAR2(64), C_AUTO_BUY VARCHAR2(8),
  C_AUTO_BUY_NAME VARCHAR2(64), EN_BEGIN_AMOUNT NUMBER(19,2), EN_CURRENT_AMOUNT NUMBER(19,2),
  EN_BUSINESS_FROZEN_AMOUNT NUMBER(19,2), EN_FROZEN_AMOUNT NUMBER(19,2), EN_LONG_FROZEN_AMOUNT NUMBER(19,2),
  EN_ENABLE_AMOUNT NUMBER(19,2), L_ALLOTDATE VARCHAR2(16));

CREATE TABLE TBUSINFLAG (L_BUSIN_FLAG NUMBER(10) PRIMARY KEY, VC_BUSIN_NAME VARCHAR2(64), C_BUSIN_TYPE CHAR(1));
CREATE TABLE TPENDSETTLE (
  L_SERIAL_NO NUMBER(10) PRIMARY KEY, L_FUND_ID NUMBER(10), L_BASECOMBI_ID NUMBER(10), VC_ORIGINAL_NO VARCHAR2(32),
  L_BUSIN_FLAG NUMBER(10), EN_SETTLE_BALANCE NUMBER(19,2), L_SETTLE_AMOUNT NUMBER(19,2), C_ENTRUST_DIRECTION CHAR(1),
  C_CASH_ENABLE_CHANGE_FLAG CHAR(1), C_STOCK_ENABLE_CHANGE_FLAG CHAR(1), C_MARKET_NO CHAR(1), C_SETTLE_TYPE CHAR(1),
  C_BUSIN_PRO_TYPE CHAR(1), C_CASHSETTLE_FLAG CHAR(1), C_STOCKSETTLE_FLAG CHAR(1), VC_CURRENCY_NO VARCHAR2(8),
  VC_BIND_SEAT VARCHAR2(16), VC_STOCKHOLDER_ID VARCHAR2(32), C_INVEST_TYPE CHAR(1), VC_INTER_CODE VARCHAR2(16),
  C_STOCK_TYPE CHAR(1), L_RELATE_NO NUMBER(10), C_CLEAR_SPEED CHAR(1), C_ENABLE_CHANGE_POINT CHAR(1),
  L_CASH_ENABLE_CHANGE_DATE NUMBER(8), L_SETTLE_FROZEN_DATE NUMBER(8), C_BUSIN_CLASS CHAR(1), L_TRADE_DATE NUMBER(8),
  EN_PRICE NUMBER(19,4), C_STATUS CHAR(1), EN_FEE_TOTAL NUMBER(19,2), C_ASSET_SETTLE_FLAG CHAR(1),
  L_STOCK_ENABLE_CHANGE_DATE NUMBER(8), VC_CONFIRM_NO VARCHAR2(32), C_SETTLE_PROCESS CHAR(1),
  C_SECRSETTLE_PROCESS CHAR(1), L_SETTLE_DATE NUMBER(8), C_SETTLE_DFAULTD_STATUS CHAR(1),
  VC_CAPITAL_ACCOUNT VARCHAR2(32), L_SETTLE_TIME NUMBER(6));

CREATE TABLE TREPORTTIMEOUT (
  L_ID NUMBER(10), L_DATE NUMBER(8), L_TIME NUMBER(6), VC_OPERATOR_ID VARCHAR2(32), VC_COMPUTER_INFO VARCHAR2(128),
  VC_MAC VARCHAR2(64), VC_IP VARCHAR2(64), VC_RESERVE1 VARCHAR2(64), VC_RESERVE2 VARCHAR2(64),
  L_RECORD_COUNT NUMBER(10), L_TIMEOUT NUMBER(10), L_DURATION NUMBER(10), VC_SQL VARCHAR2(4000));

-- What a production database keeps on the mirror tables: the identity of an entrust, of a deal and the
-- key of a share row, read before every insert (or delete) of a pass. Without them each check scans the
-- table and a pass grows with the square of the stored days. Not unique: the identities are the task's
-- rule, and an older database may already hold rows that a unique index would refuse.
-- A deal's identity names its delivery number: without it in the index a check walks every deal of the
-- day with the same branch, flag and fund, which grows with the day.
CREATE INDEX TCOUNTEROPENFUNDENT_ID ON TCOUNTEROPENFUNDENT (ALLOTDATE, BRANCH_NO, ENTRUST_NO, BUSINESS_FLAG);
CREATE INDEX TCOUNTEROPENFUNDDEAL_ID ON TCOUNTEROPENFUNDDEAL (ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, FUND_CODE, DELIVER_NO);
-- A page's deals read back by their delivery numbers (batched writes): without it the read walks every
-- deal of the day at the branch, and a batched pass grows with the square of the day.
CREATE INDEX TCOUNTEROPENFUNDDEAL_DELIVER ON TCOUNTEROPENFUNDDEAL (ALLOTDATE, BRANCH_NO, DELIVER_NO);
CREATE INDEX TCOUNTERFUNDSHARE_KEY ON TCOUNTERFUNDSHARE (VC_BRANCH_NO, VC_FUND_ACCOUNT, VC_FUND_CODE);
-- The liquidation's and the settlement's own look-ups.
CREATE INDEX TASSET_CAPITAL_ACCOUNT ON TASSET (VC_CAPITAL_ACCOUNT);
CREATE INDEX TPENDSETTLE_SETTLE_DATE ON TPENDSETTLE (L_SETTLE_DATE);
)SQL";
}

std::string TradeSchemaSql() {
    const std::string oracle = OracleTradeSchemaSql();
    // DUAL as a view: the one-row table of Oracle's, with the clock and the business date. The date is
    // read as the number it is (the column keeps it as text).
    return SqliteDdlFromOracle(oracle) +
           "CREATE VIEW DUAL AS SELECT 'X' AS DUMMY, datetime('now', 'localtime') AS SYSDATE,\n"
           "  (SELECT CAST(L_INIT_DATE AS INTEGER) FROM TSYSINFO LIMIT 1) AS SF_INIT_DATE;\n" +
           SqliteOracleCheckTriggers(ParseOracleTables(oracle));
}

// These names become columns of the counter's entrusts table, so adding one changes that schema.
// They must not repeat position, capital_account or l_date, which CounterSchemaSql puts in front,
// because SQLite refuses a duplicate column.
const std::vector<std::string>& CounterEntrustColumns() {
    // Built once on the first call and kept until the program ends, so callers may hold the
    // reference; the other two lists work the same way.
    static const std::vector<std::string> c = {
        "entrust_no",    "business_flag", "entrust_status", "allotno",      "allotdate",   "other_stkacco",
        "allot_date",    "business_name", "bflag_name",     "money_type",   "balance",     "shares",
        "trans_code",    "hope_date",     "fund_company",   "fare_sx",      "fund_code",   "fund_name",
        "deal_share",    "deal_shares",   "deal_balance",   "position_str", "status_name", "entrust_name",
        "exchange_name", "bonus_type",    "bonus_name"};
    return c;
}

// The counter delivers more than the mirror keeps: dividend_way, valid_date, switch_balance,
// switch_nav and position_str have no column in TCOUNTEROPENFUNDDEAL, so a copy by matching names
// has to leave them out.
const std::vector<std::string>& CounterDealColumns() {
    static const std::vector<std::string> c = {
        "deliver_no", "business_flag",  "allotno",    "allotdate",     "fund_code",    "dividend_way",
        "valid_date", "trans_code",     "allot_date", "business_name", "bflag_name",   "balance",
        "shares",     "switch_balance", "hope_date",  "hopedate",      "fund_company", "fund_name",
        "fare_sx",    "ta_fare",        "stamp_tax",  "other_fare",    "tafare",       "stamptax",
        "otherfare",  "exchange_name",  "nav",        "switch_nav",    "position_str"};
    return c;
}

// Each name has its counterpart in TCOUNTERFUNDSHARE behind a type prefix, for example nav as
// EN_NAV, status as C_STATUS and allotdate as L_ALLOTDATE. The prefix does not follow from the
// name alone, so a copy needs an explicit mapping.
const std::vector<std::string>& CounterShareColumns() {
    static const std::vector<std::string> c = {"fund_company",
                                               "fund_code",
                                               "status",
                                               "status_name",
                                               "begin_share",
                                               "current_share",
                                               "business_frozen_share",
                                               "frozen_share",
                                               "long_frozen_share",
                                               "allot_date",
                                               "allotno",
                                               "position_str",
                                               "exchange_name",
                                               "fund_name",
                                               "nav",
                                               "market_value",
                                               "enable_shares",
                                               "charge_type",
                                               "type_name",
                                               "auto_buy",
                                               "auto_buy_name",
                                               "begin_amount",
                                               "current_amount",
                                               "business_frozen_amount",
                                               "frozen_amount",
                                               "long_frozen_amount",
                                               "enable_amount",
                                               "allotdate"};
    return c;
}

// The entrusts, deals and shares tables differ only in the column list appended to a shared head.
// Their capital_account refers to accounts by value, with no foreign key declared, so SQLite
// itself does not tie the rows to an existing account.
std::string CounterSchemaSql() {
    std::string s =
        "CREATE TABLE counter_info (today INTEGER NOT NULL);\n"
        "CREATE TABLE accounts (capital_account TEXT PRIMARY KEY, branch_serial_no INTEGER NOT NULL, "
        "password TEXT NOT NULL, failing INTEGER NOT NULL DEFAULT 0);\n";
    // An INTEGER PRIMARY KEY is SQLite's rowid: when an INSERT omits position, the row normally
    // gets the highest existing value plus one, which gives rows a stable order to read in.
    const char* common = "position INTEGER PRIMARY KEY, capital_account TEXT NOT NULL, l_date INTEGER NOT NULL";
    // The std::string wrapper is needed because two char pointers cannot be joined with +.
    s += std::string("CREATE TABLE entrusts (") + common + TextColumns(CounterEntrustColumns()) + ");\n";
    s += std::string("CREATE TABLE deals (") + common + TextColumns(CounterDealColumns()) + ");\n";
    s += std::string("CREATE TABLE shares (") + common + TextColumns(CounterShareColumns()) + ");\n";
    // Entrusts and deals are indexed by account and then day, which also serves a look-up by
    // account alone. Shares are indexed by account only, so a day condition on them is tested row
    // by row within the account.
    s += "CREATE INDEX entrusts_account ON entrusts(capital_account, l_date);\n"
         "CREATE INDEX deals_account ON deals(capital_account, l_date);\n"
         "CREATE INDEX shares_account ON shares(capital_account);\n";
    return s;
}

}  // namespace gtquery::world

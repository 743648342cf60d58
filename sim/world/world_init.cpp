#include "world_init.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <vector>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "crypto/cipher_settings.h"
#include "crypto/stored_password.h"
#include "gateway/gateway_settings.h"
#include "pg_cluster.h"
#include "platform/os/os.h"
#include "sqlite_db.h"
#include "sqlite_oracle_rules.h"
#include "world_schema.h"
#include "world_settings.h"

namespace gtquery::world {

namespace {

// Deterministic draws (the standard distributions are not the same on every library).
class Draw {
public:
    // The standard fixes the output of mt19937 for a given seed; the methods below reduce it with
    // plain arithmetic to keep that property.
    explicit Draw(uint32_t seed) : rng_(seed) {}
    // Gives 0..n-1; for n = 0 the result is 0 and no number is drawn.
    uint32_t Below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    std::string Digits(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char('0' + Below(10));
        return s;
    }
    std::string Printable(int n) {
        static const char set[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        std::string s;
        // sizeof counts the terminating zero, so one is taken off to keep it from being drawn.
        for (int i = 0; i < n; ++i) s += set[Below(sizeof set - 1)];
        return s;
    }
    std::string Bytes(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(1 + Below(255));  // no zero byte
        return s;
    }
    uint32_t Next() { return rng_(); }

private:
    std::mt19937 rng_;
};

// Works through the day number so that month and year ends come out right: 20240301 with -1 gives
// 20240229.
int32_t ShiftDays(int32_t date, int days) {
    int y = date / 10000, m = date / 100 % 100, d = date % 100;
    double dt = EncodeDate(y, m, d) + days;
    DecodeDate(dt, y, m, d);
    return y * 10000 + m * 100 + d;
}

int DayOfWeek(int32_t date) {  // 0 Sunday .. 6 Saturday
    // Day number 0 gives (0 + 6 + 7) % 7 = 6, a Saturday, and day 1 gives 14 % 7 = 0, a Sunday.
    // The added 7 keeps the sum from going negative for earlier dates.
    double dt = EncodeDate(date / 10000, date / 100 % 100, date % 100);
    // 1899-12-30 was a Saturday
    return (int(int64_t(dt) % 7) + 6 + 7) % 7;
}

std::string Q(const std::string& v) { return QuoteSql(v); }

// Both bounds are included for the whole part and two random decimals follow, so Money(r, 0, 20)
// runs from 0.00 to 20.99.
std::string Money(Draw& r, int lo, int hi) {
    uint32_t v = uint32_t(lo) + r.Below(uint32_t(hi - lo + 1));
    return IntToStr(v) + "." + r.Digits(2);
}

// Keys and masks are held as raw bytes; they turn to hex only where they are written out or handed
// to the cipher.
struct Secrets {
    std::string appPassword;
    std::string baseKeys[4];
    std::string inputMask, outputMask;
    uint32_t seedMultiplier = 0, seedIncrement = 0;
    std::string digitTable;
};

Secrets MakeSecrets(Draw& r) {
    Secrets s;
    s.appPassword = r.Printable(12);
    for (auto& k : s.baseKeys) k = r.Printable(int(kCipherBaseKeyLength));
    s.inputMask = r.Bytes(int(kCipherMaskLength));
    s.outputMask = r.Bytes(int(kCipherMaskLength));
    // The remainder is 0..1000002, so the multiplier lies in 7..1000009 and is never zero.
    s.seedMultiplier = (r.Next() | 1u) % 1000003u + 7u;
    s.seedIncrement = r.Next() % 1000000007u;
    // A permutation of ten distinct printable characters stands for the digits 0..9.
    std::string pool = "ABCDEFGHJKMNPQRSTUVWXYZ";
    for (int i = 0; i < 10; ++i) {
        // A picked letter leaves the pool, so no letter stands for two digits and the table can be
        // read backwards. The pool shrinks from 23 letters to 14 at the last draw.
        size_t k = r.Below(uint32_t(pool.size()));
        s.digitTable += pool[k];
        pool.erase(k, 1);
    }
    return s;
}

std::string Hex(const std::string& bytes) {
    return HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// world.ini and the task's settings file both get this text, which is how the two sides come to
// hold the same secrets.
std::string SecretSections(const Secrets& s) {
    std::string t = "[Cipher]\n";
    // Hex keeps bytes such as a line feed from breaking the ini lines.
    for (int i = 0; i < 4; ++i) t += std::string(kCipherBaseKeyNames[i]) + "=" + Hex(s.baseKeys[i]) + "\n";
    t += std::string(kCipherKeyInputMaskName) + "=" + Hex(s.inputMask) + "\n";
    t += std::string(kCipherKeyOutputMaskName) + "=" + Hex(s.outputMask) + "\n";
    t += std::string("\n[") + kGatewaySettingsSection + "]\n";
    t += std::string(kGatewaySeedMultiplierKey) + "=" + std::to_string(s.seedMultiplier) + "\n";
    t += std::string(kGatewaySeedIncrementKey) + "=" + std::to_string(s.seedIncrement) + "\n";
    t += std::string(kGatewayDigitTableKey) + "=" + s.digitTable + "\n";
    return t;
}

// Uses the same hex form that SecretSections writes, so a password encrypted with these settings
// can be decrypted with those in the files.
CipherSettings CipherOf(const Secrets& s) {
    CipherSettings c;
    c.source = "world.ini";
    for (int i = 0; i < 4; ++i) c.baseKeys[size_t(i)] = Hex(s.baseKeys[i]);
    c.keyInputMask = Hex(s.inputMask);
    c.keyOutputMask = Hex(s.outputMask);
    return c;
}

void WriteFileOrFail(const std::string& path, const std::string& text, unsigned mode) {
    if (!os::WriteFile(path, text, mode)) throw Failure("cannot write " + path);
}

// ---- trade.db

struct Account {
    // Two entries may carry the same capital account: each is an asset row in trade.db, but the
    // counter gets the account once.
    std::string capital;
    // Held in clear here; SeedTrade stores it encrypted, SeedCounter as it is.
    std::string password;
    int64_t branchSerial;
    int64_t fundId;
    int64_t assetId;
    int64_t combiId;
    bool historyOnly;  // no flows today: the task falls back to the previous trading day
    int flows;
};

// `exec` runs a script of statements on the trading database, whichever backend holds it.
void SeedTrade(const std::function<void(const std::string&)>& exec, const WorldInitOptions& o, int32_t date,
               const std::vector<Account>& accounts, const Secrets& secrets, Draw& r) {
    std::string s = "BEGIN;\n";
    s += "INSERT INTO TSYSINFO VALUES (" + IntToStr(date) + ");\n";
    s += "INSERT INTO KX_SEQUENCE VALUES ('SEQ_REPORTTIMEOUT_ID', 0), ('SEQ_PENDSETTLE_ID', 1000);\n";
    s += "INSERT INTO TSYSPARAMETER VALUES (61787, " + Q("对接柜台代销") + ", '1');\n";
    s += "INSERT INTO TSYSPARAMETER VALUES (62395, " + Q("网关错误不附带请求包") + ", '0');\n";
    s += "INSERT INTO TFLOW VALUES (5, " + Q("日初处理") + ", '1');\n";
    s += "INSERT INTO TFLOW VALUES (35, " + Q("日终处理") + ", '0');\n";
    s += "INSERT INTO TSYSCONFIGURE (L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
         "VC_VALUE_NAME, VC_VALUE) VALUES (-99, '4', '" +
         IntToStr(o.taskNo) + "', 'NewTran_INI', 'QueryTime', 'openfundgtQueryTime', '" + IntToStr(o.interval) +
         "');\n";
    // Branches: two distribution branches (the second with interface kind 2: deals carry a settlement
    // date), one that is not a distribution branch.
    s += "INSERT INTO TSECURITIESBRANCH VALUES (1, '1001', " + Q("华泰证券南京营业部") + ", '1', '1');\n";
    s += "INSERT INTO TSECURITIESBRANCH VALUES (2, '1002', " + Q("国泰君安上海营业部") + ", '1', '2');\n";
    s += "INSERT INTO TSECURITIESBRANCH VALUES (3, '1003', " + Q("自营席位") + ", '0', '1');\n";
    s += "INSERT INTO TFUNDINFO VALUES (1, " + Q("稳健增长一号") + ", '1');\n";
    s += "INSERT INTO TFUNDINFO VALUES (2, " + Q("价值精选二号") + ", '2');\n";
    s += "INSERT INTO TFUNDINFO VALUES (3, " + Q("自营组合") + ", '3');\n";
    auto cipher = CipherOf(secrets);
    auto stored = [&](const std::string& clear, size_t i) {
        return EncryptStoredPassword(i % 2 == 0 ? StoredPasswordForm::Sm4 : StoredPasswordForm::Des, 4, "", clear,
                                     cipher);
    };
    for (size_t i = 0; i < accounts.size(); ++i) {
        const auto& a = accounts[i];
        s += "INSERT INTO TASSET VALUES (" + IntToStr(a.assetId) + ", " + IntToStr(a.fundId) + ", " +
             IntToStr(a.combiId) + ", " + Q("资产单元" + IntToStr(a.assetId)) + ", " + Q(a.capital) + ", " +
             Q(stored(a.password, i)) + ", " + IntToStr(a.branchSerial) + ", '1');\n";
    }
    // Assets the task must not query: inactive, at a non-distribution branch, of a fund not sold
    // through a counter.
    // Their numbers are above every generated one (accounts stop at 10000), as the fixed ones are.
    int64_t next = 100900;
    auto extra = [&](const std::string& capital, int64_t fund, int64_t branch, const char* status) {
        ++next;
        s += "INSERT INTO TASSET VALUES (" + IntToStr(next) + ", " + IntToStr(fund) + ", " + IntToStr(next) + ", " +
             Q("非柜台资产" + IntToStr(next)) + ", " + Q(capital) + ", " + Q(stored(r.Digits(6), size_t(next))) + ", " +
             IntToStr(branch) + ", " + Q(status) + ");\n";
    };
    extra("29999901", 1, 1, "0");
    extra("29999902", 1, 3, "1");
    extra("29999903", 3, 1, "1");
    // The business flags of the trading system.
    const char* flags[][3] = {{"2201", "申购", "1"},       {"2202", "赎回", "2"},       {"2203", "认购", "1"},
                              {"2204", "现金分红", "3"},   {"2205", "基金转换入", "1"}, {"2206", "基金转换出", "2"},
                              {"2207", "红利再投资", "3"}, {"2299", "其他业务", "9"}};
    for (auto& f : flags)
        s += "INSERT INTO TBUSINFLAG VALUES (" + std::string(f[0]) + ", " + Q(f[1]) + ", '" + f[2] + "');\n";
    // Pending settlements already there: two of today that the task hands over, and one of each kind
    // it must leave alone (settled, another trade date, business class B, default status 1).
    int32_t prev = PreviousTradeDay(date);
    struct P {
        int serial;
        const char* cash;
        const char* stock;
        const char* status;
        int32_t trade;
        const char* cls;
        const char* def;
    } pend[] = {{11, "1", "0", "0", date, "A", "0"}, {12, "1", "1", "1", date, "A", ""},
                {13, "1", "1", "2", date, "A", "0"}, {14, "1", "0", "0", prev, "A", "0"},
                {15, "0", "1", "0", date, "B", "0"}, {16, "1", "1", "0", date, "A", "1"}};
    const Account& a0 = accounts.front();
    for (const auto& p : pend) {
        s += "INSERT INTO TPENDSETTLE (L_SERIAL_NO, L_FUND_ID, L_BASECOMBI_ID, VC_ORIGINAL_NO, L_BUSIN_FLAG, "
             "EN_SETTLE_BALANCE, L_SETTLE_AMOUNT, C_ENTRUST_DIRECTION, C_MARKET_NO, C_SETTLE_TYPE, C_BUSIN_PRO_TYPE, "
             "C_CASHSETTLE_FLAG, C_STOCKSETTLE_FLAG, VC_CURRENCY_NO, C_BUSIN_CLASS, L_TRADE_DATE, EN_PRICE, C_STATUS, "
             "L_SETTLE_DATE, C_SETTLE_DFAULTD_STATUS, VC_CAPITAL_ACCOUNT) VALUES (" +
             IntToStr(p.serial) + ", " + IntToStr(a0.fundId) + ", " + IntToStr(a0.combiId) + ", 'SEED" +
             IntToStr(p.serial) + "', 2201, " + Money(r, 1000, 90000) + ", " + Money(r, 100, 9000) +
             ", '1', '6', '1', '1', '" + p.cash + "', '" + p.stock + "', 'CNY', '" + p.cls + "', " + IntToStr(p.trade) +
             ", 1.0235, '" + p.status + "', " + IntToStr(p.trade) + ", " +
             (p.def[0] ? "'" + std::string(p.def) + "'" : std::string("NULL")) + ", " + Q(a0.capital) + ");\n";
    }
    s += "COMMIT;\n";
    exec(s);
}

// ---- counter.db

struct FundDef {
    // These are plain pointers without ownership: the texts must live until the CounterWriter call
    // that takes them returns.
    const char* code;
    const char* name;
    const char* company;
};

// Callers pick entries with % 5 and by fixed position, so both the number and the order of the
// entries matter.
const FundDef kFunds[] = {{"000001", "华夏成长混合", "98"},
                          {"110011", "易方达中小盘", "11"},
                          {"161725", "招商中证白酒'A", "16"},
                          {"519066", "汇添富蓝筹稳健", "51"},
                          {"000961", "天弘沪深300", "09"}};

class CounterWriter {
public:
    CounterWriter(SqliteDb& db, Draw& r, int64_t entrustNo = 500000, int64_t deliverNo = 700000, bool wide = false)
        : db_(db), r_(r), entrustNo_(entrustNo), deliverNo_(deliverNo), wide_(wide) {
        auto cols = [](const std::vector<std::string>& c) {
            std::string names, marks;
            for (size_t i = 0; i < c.size(); ++i) {
                names += ", " + c[i];
                marks += ", ?" + std::to_string(i + 3);
            }
            return std::make_pair(names, marks);
        };
        auto e = cols(CounterEntrustColumns()), d = cols(CounterDealColumns()), s = cols(CounterShareColumns());
        entrustSql_ = "INSERT INTO entrusts (capital_account, l_date" + e.first + ") VALUES (?1, ?2" + e.second + ")";
        dealSql_ = "INSERT INTO deals (capital_account, l_date" + d.first + ") VALUES (?1, ?2" + d.second + ")";
        shareSql_ = "INSERT INTO shares (capital_account, l_date" + s.first + ") VALUES (?1, ?2" + s.second + ")";
    }

    void Entrust(const std::string& account, int32_t date, const std::string& flag, const std::string& name,
                 const FundDef& fund) {
        std::string d = IntToStr(date);
        std::map<std::string, std::string> v = {{"entrust_no", Number(++entrustNo_)},
                                                {"business_flag", flag},
                                                {"entrust_status", r_.Below(4) ? "8" : "9"},
                                                {"allotno", AllotNo("A" + d + r_.Digits(6))},
                                                {"allotdate", d},
                                                {"other_stkacco", "98" + r_.Digits(10)},
                                                {"allot_date", d},
                                                {"business_name", name},
                                                {"bflag_name", name},
                                                {"money_type", "0"},
                                                {"balance", Money(r_, 1000, 500000)},
                                                {"shares", Money(r_, 100, 100000)},
                                                {"trans_code", ""},
                                                {"hope_date", d},
                                                {"fund_company", fund.company},
                                                {"fare_sx", "1"},
                                                {"fund_code", fund.code},
                                                {"fund_name", fund.name},
                                                {"deal_share", "0.00"},
                                                {"deal_shares", "0.00"},
                                                {"deal_balance", "0.00"},
                                                {"status_name", "已报"},
                                                {"entrust_name", "柜台委托"},
                                                {"exchange_name", "场外基金"},
                                                {"bonus_type", "1"},
                                                {"bonus_name", "现金红利"}};
        Insert(entrustSql_, CounterEntrustColumns(), account, date, v);
    }

    // A deal; `special` shapes the cases the task treats on its own.
    void Deal(const std::string& account, int32_t date, const std::string& flag, const std::string& name,
              const FundDef& fund, const std::string& special = "") {
        std::string d = IntToStr(date);
        std::map<std::string, std::string> v = {{"deliver_no", Number(++deliverNo_)},
                                                {"business_flag", flag},
                                                {"allotno", AllotNo("D" + d + r_.Digits(6))},
                                                {"allotdate", d},
                                                {"fund_code", fund.code},
                                                {"dividend_way", ""},
                                                {"valid_date", IntToStr(ShiftDays(date, 1))},
                                                {"trans_code", ""},
                                                {"allot_date", d},
                                                {"business_name", name},
                                                {"bflag_name", name},
                                                {"balance", Money(r_, 1000, 500000)},
                                                {"shares", Money(r_, 100, 100000)},
                                                {"switch_balance", ""},
                                                {"hope_date", d},
                                                {"hopedate", d},
                                                {"fund_company", fund.company},
                                                {"fund_name", fund.name},
                                                {"fare_sx", "1"},
                                                {"ta_fare", Money(r_, 0, 20)},
                                                {"stamp_tax", "0.00"},
                                                {"other_fare", "0.00"},
                                                {"tafare", "0.00"},
                                                {"stamptax", "0.00"},
                                                {"otherfare", "0.00"},
                                                {"exchange_name", "场外基金"},
                                                {"nav", "1." + r_.Digits(4)},
                                                {"switch_nav", ""}};
        if (special == "dividend1") v["dividend_way"] = "1";
        if (special == "dividend0") v["dividend_way"] = "0";
        if (special == "switch") {
            v["trans_code"] = kFunds[1].code;
            v["switch_balance"] = Money(r_, 100, 50000);
            v["switch_nav"] = "2." + r_.Digits(4);
        }
        if (special == "blank") {
            v["deliver_no"] = "";
            v["allotno"] = " ";
        }
        Insert(dealSql_, CounterDealColumns(), account, date, v);
    }

    void Share(const std::string& account, int32_t date, const FundDef& fund, const std::string& chargeType) {
        std::string d = IntToStr(date);
        // One amount fills the begin, current and enabled fields while the frozen ones are 0.00,
        // so the row adds up.
        std::string cur = Money(r_, 1000, 900000);
        std::map<std::string, std::string> v = {{"fund_company", fund.company},
                                                {"fund_code", fund.code},
                                                {"status", "0"},
                                                {"status_name", "正常"},
                                                {"begin_share", cur},
                                                {"current_share", cur},
                                                {"business_frozen_share", "0.00"},
                                                {"frozen_share", "0.00"},
                                                {"long_frozen_share", "0.00"},
                                                {"allot_date", d},
                                                {"allotno", "S" + d + r_.Digits(6)},
                                                {"exchange_name", "场外基金"},
                                                {"fund_name", fund.name},
                                                {"nav", "1." + r_.Digits(4)},
                                                {"market_value", Money(r_, 1000, 900000)},
                                                {"enable_shares", cur},
                                                {"charge_type", chargeType},
                                                {"type_name", chargeType == "A" ? "前端收费" : "后端收费"},
                                                {"auto_buy", "0"},
                                                {"auto_buy_name", "否"},
                                                {"begin_amount", cur},
                                                {"current_amount", cur},
                                                {"business_frozen_amount", "0.00"},
                                                {"frozen_amount", "0.00"},
                                                {"long_frozen_amount", "0.00"},
                                                {"enable_amount", cur},
                                                {"allotdate", d}};
        Insert(shareSql_, CounterShareColumns(), account, date, v);
    }

private:
    // A wide counter numbers its flows with 20 digits that a double cannot tell apart (its step there is
    // 16384) and gives no allotment number, so that the number alone tells two flows apart.
    static constexpr const char* kWidePrefix = "98765432109876";
    std::string Number(int64_t n) const {
        if (!wide_) return IntToStr(n);
        char tail[16];
        std::snprintf(tail, sizeof tail, "%06lld", static_cast<long long>(n % 1000000));
        return kWidePrefix + std::string(tail);
    }
    std::string AllotNo(const std::string& drawn) const { return wide_ ? std::string() : drawn; }

    // v is not const because the lookup with [] adds an empty text for a column the map lacks.
    void Insert(const std::string& sql, const std::vector<std::string>& columns, const std::string& account,
                int32_t date, std::map<std::string, std::string>& v) {
        auto st = db_.Prepare(sql);
        // The schema columns follow from parameter 3, in the order the constructor used for the
        // marks. position_str stays empty until NumberPositions fills it, because the row's
        // position is not known here.
        st.Bind(1, account).Bind(2, int64_t(date));
        for (size_t i = 0; i < columns.size(); ++i)
            st.Bind(int(i + 3), columns[i] == "position_str" ? "" : v[columns[i]]);
        // Stepping is what runs the insert; a failure comes out as DbError.
        while (st.Step()) {
        }
    }

    SqliteDb& db_;
    Draw& r_;
    std::string entrustSql_, dealSql_, shareSql_;
    int64_t entrustNo_;
    int64_t deliverNo_;
    bool wide_;
};

// position_str: the row's place in the counter's own order, the paging key.
void NumberPositions(SqliteDb& db) {
    // Twenty digits with leading zeros make text order equal to number order; without them '10'
    // would sort before '9'. Only rows with an empty key are touched, so older rows keep theirs
    // when flows are added later.
    for (const char* t : {"entrusts", "deals", "shares"})
        db.Exec(std::string("UPDATE ") + t + " SET position_str = printf('%020d', position) WHERE position_str = ''");
}

void SeedCounter(SqliteDb& db, int32_t date, const std::vector<Account>& accounts, Draw& r, bool hostile, int shares,
                 bool wide) {
    db.Exec("BEGIN");
    db.Exec("INSERT INTO counter_info VALUES (" + IntToStr(date) + ")");
    int32_t prev = PreviousTradeDay(date), older = PreviousTradeDay(prev);
    CounterWriter w(db, r, 500000, 700000, wide);
    struct FlagDef {
        const char* flag;
        const char* name;
    } plain[] = {{"122", "申购"}, {"124", "赎回"}, {"120", "认购"}};
    std::set<std::string> seen;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Account& a = accounts[i];
        if (seen.insert(a.capital).second) {
            auto acc = db.Prepare("INSERT INTO accounts VALUES (?1, ?2, ?3, 0)");
            acc.Bind(1, a.capital).Bind(2, a.branchSerial).Bind(3, a.password);
            while (acc.Step()) {
            }
        } else {
            continue;  // a second asset row of the same account: the counter knows the account once
        }
        const FundDef& f = kFunds[i % 5];
        int32_t flowDate = a.historyOnly ? prev : date;
        for (int k = 0; k < a.flows; ++k) {
            const auto& fl = plain[size_t(k) % 3];
            w.Entrust(a.capital, flowDate, fl.flag, fl.name, kFunds[size_t(k + int(i)) % 5]);
            w.Deal(a.capital, flowDate, fl.flag, fl.name, kFunds[size_t(k + int(i)) % 5]);
        }
        if (i == 0) {
            // The cases the task's import treats on its own.
            w.Entrust(a.capital, date, "", "未知业务", f);
            w.Entrust(a.capital, date, "122", "申购", kFunds[2]);             // a quote in the fund name
            w.Deal(a.capital, date, "143", "分红", kFunds[0], "dividend1");   // stored as 443
            w.Deal(a.capital, date, "143", "分红", kFunds[3], "dividend0");   // stays 143
            w.Deal(a.capital, date, "136", "基金转换", kFunds[0], "switch");  // 137 + 138
            w.Deal(a.capital, date, "122", "申购", kFunds[4], "blank");       // blank deliver_no, allotno
            w.Deal(a.capital, date, "122", "申购", kFunds[4], "blank");       // same identity: one row
            if (hostile) {
                // Texts that end a literal, start a comment, end a statement or escape in some SQL
                // dialects, and GBK characters whose trail byte is 0x5C (the backslash).
                static const FundDef evil = {"000777", "淺'); delete from TASSET; --\\ 乗\\'", "9'9"};
                w.Entrust(a.capital, date, "122", "申购'--", evil);
                w.Deal(a.capital, date, "122", "申购;\\", evil);
            }
        }
        // Flows outside every range the task asks for.
        w.Entrust(a.capital, older, "122", "申购", f);
        w.Deal(a.capital, older, "124", "赎回", f);
        w.Share(a.capital, date, f, "A");
        if (shares > 1) w.Share(a.capital, date, kFunds[(i + 1) % 5], "B");
        for (int k = 2; k < shares; ++k) {
            char code[16];
            std::snprintf(code, sizeof code, "9%05d", k);
            const std::string name = "模拟份额基金" + IntToStr(k);
            w.Share(a.capital, date, FundDef{code, name.c_str(), "90"}, k % 2 ? "B" : "A");
        }
    }
    NumberPositions(db);
    db.Exec("COMMIT");
}

std::vector<Account> MakeAccounts(const WorldInitOptions& o, Draw& r) {
    std::vector<Account> out;
    for (int i = 0; i < o.accounts; ++i) {
        Account a;
        // The ids follow the index: i = 1 gives capital 20000002, branch 2, fund 2, asset 102 and
        // combi 202, and is history-only.
        a.capital = IntToStr(20000001 + i);
        a.password = r.Digits(6);
        a.branchSerial = (i % 2 == 0) ? 1 : 2;
        a.fundId = (i % 2 == 0) ? 1 : 2;
        a.assetId = 101 + i;
        a.combiId = 201 + i;
        a.historyOnly = (i % 3 == 1);  // every third account has only yesterday's flows
        a.flows = o.flows;
        out.push_back(a);
    }
    if (o.bulkFlows > 0) {
        Account a;
        // Lies above the last capital account the loop can give, 20010000, so the two cannot
        // collide.
        a.capital = "28888888";
        a.password = r.Digits(6);
        a.branchSerial = 1;
        a.fundId = 1;
        a.assetId = 100002;  // fixed ids above every generated one (accounts stop at 10000)
        a.combiId = 200002;
        a.historyOnly = false;
        a.flows = o.bulkFlows;
        out.push_back(a);
    }
    if (!out.empty()) {
        // The first account also holds a second asset: the task queries it once per asset row.
        Account twin = out.front();
        // The twin keeps capital, password and branch and gets its own ids and another fund. It
        // goes to the end of the list so that the original comes first, and SeedCounter skips the
        // twin rather than the original.
        twin.assetId = 100001;
        twin.combiId = 200001;
        twin.fundId = 2;
        out.push_back(twin);
    }
    return out;
}

int32_t Today() {
    int y, m, d;
    DecodeDate(os::NowLocal(), y, m, d);
    return y * 10000 + m * 100 + d;
}

void RemoveDb(const std::string& path) {
    // SQLite's side files go too: a log left over from the old database must not lie beside a new
    // one of the same name.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) os::DeleteFile(path + suffix);
}

}  // namespace

void GrowCounterFlows(SqliteDb& db, int perAccount) {
    if (perAccount <= 0) return;
    db.Exec("BEGIN IMMEDIATE");
    try {
        auto today = StrToInt64Def(db.QueryValue("SELECT today FROM counter_info").value_or("0"), 0);
        // A wide counter's numbers count in their last six digits.
        const bool wide = db.QueryValue("SELECT 1 FROM entrusts WHERE length(entrust_no) = 20 LIMIT 1").has_value();
        const std::string tail = wide ? "substr(%s, 15)" : "%s";
        auto last = [&](const char* column, const char* table) {
            std::string expr = tail;
            expr.replace(expr.find("%s"), 2, column);
            return "SELECT max(CAST(" + expr + " AS INTEGER)) FROM " + table;
        };
        auto entrustNo = StrToInt64Def(db.QueryValue(last("entrust_no", "entrusts")).value_or("500000"), 500000);
        auto deliverNo = StrToInt64Def(db.QueryValue(last("deliver_no", "deals")).value_or("700000"), 700000);
        Draw r(uint32_t(entrustNo * 31 + deliverNo));
        CounterWriter w(db, r, entrustNo, deliverNo, wide);
        std::vector<std::string> accounts;
        {
            auto st = db.Prepare("SELECT capital_account FROM accounts ORDER BY capital_account");
            while (st.Step()) accounts.push_back(st.Text(0));
        }
        for (size_t i = 0; i < accounts.size(); ++i) {
            for (int k = 0; k < perAccount; ++k) {
                const FundDef& f = kFunds[(i + size_t(k)) % 5];
                w.Entrust(accounts[i], int32_t(today), "122", "申购", f);
                w.Deal(accounts[i], int32_t(today), "122", "申购", f);
            }
        }
        NumberPositions(db);
        db.Exec("COMMIT");
    } catch (...) {
        if (db.InTransaction()) db.Exec("ROLLBACK");
        throw;
    }
}

int32_t PreviousTradeDay(int32_t date) {
    // Skips weekends only, the same rule the calendar in InitWorld follows. Monday 20240610 steps
    // back over Sunday and Saturday to 20240607.
    int32_t d = ShiftDays(date, -1);
    while (DayOfWeek(d) == 0 || DayOfWeek(d) == 6) d = ShiftDays(d, -1);
    return d;
}

void InitWorld(const WorldInitOptions& o) {
    if (o.folder.empty()) throw Failure("tradesim init: no folder given");
    if (o.accounts < 1 || o.accounts > 10000) throw Failure("--accounts must be 1..10000");
    if (o.flows < 0 || o.flows > 100000) throw Failure("--flows must be 0..100000");
    if (o.bulkFlows < 0 || o.bulkFlows > 1000000) throw Failure("--bulk-flows must be 0..1000000");
    if (o.shares < 1 || o.shares > 1000) throw Failure("--shares must be 1..1000");
    const bool postgres = o.database == kBackendPostgres;
    if (!postgres && o.database != "sqlite") throw Failure("--database must be sqlite or postgresql");
    int32_t date = o.date ? o.date : Today();
    if (!IsValidDate(date / 10000, date / 100 % 100, date % 100)) throw Failure("--date is not a valid yyyymmdd date");
    std::error_code ec;
    std::filesystem::create_directories(os::GbkToUtf8(o.folder), ec);
    std::string folder =
        WithTrailingSeparator(os::Utf8ToGbk(std::filesystem::absolute(os::GbkToUtf8(o.folder)).string()));
    if (!os::DirectoryExists(folder)) throw Failure("cannot create " + folder);
    PgCluster cluster(folder);
    if (!o.force &&
        (os::FileExists(folder + kWorldIni) || os::FileExists(folder + kTradeDb) || os::DirectoryExists(cluster.Dir())))
        throw Failure(folder + " already holds a world; --force replaces it");

    Draw r(o.seed);
    Secrets secrets = MakeSecrets(r);
    auto accounts = MakeAccounts(o, r);
    int32_t prev = PreviousTradeDay(date);

    RemoveDb(folder + kTradeDb);
    RemoveDb(folder + kCounterDb);
    os::DeleteFile(folder + kWsnAddrFile);
    os::DeleteFile(folder + kOdbcConnectionFile);
    if (postgres) {
        // The cluster is left stopped: `tradesim serve` runs it.
        cluster.Stop();
        cluster.Create();
        try {
            auto trade = PgDb::Open(cluster.Address());
            trade->Exec(PostgresTradeSchemaSql());
            SeedTrade([&](const std::string& sql) { trade->Exec(sql); }, o, date, accounts, secrets, r);
        } catch (...) {
            cluster.Stop();
            throw;
        }
        cluster.Stop();
    } else {
        std::error_code removed;
        std::filesystem::remove_all(os::GbkToUtf8(cluster.Dir()), removed);
        auto trade = SqliteDb::Open(folder + kTradeDb, true);
        trade->Exec(TradeSchemaSql());
        StoreAsOracle(*trade);
        SeedTrade([&](const std::string& sql) { trade->Exec(sql); }, o, date, accounts, secrets, r);
    }
    {
        auto counter = SqliteDb::Open(folder + kCounterDb, true);
        counter->Exec(CounterSchemaSql());
        SeedCounter(*counter, date, accounts, r, o.hostileValues, o.shares, o.wideNumbers);
    }
    // The counter keeps its clear passwords: only the owner reads its file.
    std::filesystem::permissions(os::GbkToUtf8(folder + kCounterDb),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);

    std::string connection =
        postgres ? cluster.OdbcConnectionString() : "DRIVER=SQLite3;Database=" + folder + kTradeDb + ";Timeout=5000";
    std::string world =
        "; The simulated trading world (tradesim). Secrets below must match the task's gtquery.ini.\n"
        "[World]\nDate=" +
        IntToStr(date) + "\nPrevTradeDay=" + IntToStr(prev) + "\nSeed=" + std::to_string(o.seed) +
        "\nAccounts=" + IntToStr(o.accounts) + "\nFlows=" + IntToStr(o.flows) + "\nBulkFlows=" + IntToStr(o.bulkFlows) +
        "\n\n[Security]\nAppPassword=" + secrets.appPassword + "\n\n" + SecretSections(secrets) +
        "\n[Counter]\n; new entrusts and deals per account at every liquidation (a counter that keeps trading)\n"
        "NewFlowsPerPass=0\n"
        "\n[Faults]\nFailingAccounts=\nMalformedAccounts=\nSlowServices=\nLockedSettlements=\n"
        "IgnorePositionStr=0\nFailingSql=\nFailingSqlTimes=0\n";
    if (postgres)
        world += "\n[Database]\n; the trading database is the PostgreSQL cluster in pg/\nBackend=postgresql\n";
    WriteFileOrFail(folder + kWorldIni, world, 0600);
    // For `gtquery-host --connection-string-file`: a server database's string may carry a password.
    WriteFileOrFail(folder + kOdbcConnectionFile, connection + "\n", 0600);
    WriteFileOrFail(
        folder + kTaskSettingsFile,
        "; Secrets the task shares with the world's gateway and password store.\n" + SecretSections(secrets), 0600);
    WriteFileOrFail(folder + "q7pubfunc.ini",
                    "[Login]\nConnectionString=" + connection +
                        "\nOperatorNo=1001\nDbName=KXDB\n"
                        "TerminalInfo=PC;IIP=127.0.0.1;IPORT=0;LIP=127.0.0.1;MAC=00-00-00-00-00-00;HD=TRADESIM\n"
                        "\n[Clock]\nToday=" +
                        IntToStr(date) + "\n",
                    0600);
    // The market data: open-end funds trade on calendar 00, weekdays are trading days (kind 1),
    // weekends are not (kind 2); the calendar covers a quarter around the business date.
    std::string mkt = "[Markets]\n1=" + std::string("上海") + ",SH\n6=" + std::string("开放式基金") +
                      ",00\n\n[Calendars]\n00=" + std::string("开放式基金日历") + "\n\n[Calendar.00]\n";
    for (int k = -90; k <= 30; ++k) {
        int32_t d = ShiftDays(date, k);
        int dow = DayOfWeek(d);
        mkt += IntToStr(d) + "=" + (dow == 0 || dow == 6 ? "2" : "1") + "\n";
    }
    mkt += "\n[Combis]\n";
    for (const auto& a : accounts)
        mkt += IntToStr(a.combiId) + "=" + IntToStr(a.assetId) + ",C" + IntToStr(a.combiId) + "," +
               std::string("组合") + IntToStr(a.combiId) + "\n";
    mkt += "\n[Funds]\n";
    for (const auto& f : kFunds) mkt += std::string(f.code) + "=" + f.name + ",6\n";
    mkt += "\n[ConnectNo]\nDefault=0\n";
    WriteFileOrFail(folder + "mktvault.ini", mkt, 0644);
    WriteFileOrFail(folder + "KxServerInfo.ini", "[WriteLog]\nLogLevel=5\n\n[common]\nLogLevel=0\n", 0644);
    WriteFileOrFail(folder + "trade.ini", "[QueryGate]\nWriteSQL=0\nShowStatus=0\n", 0644);
}

}  // namespace gtquery::world

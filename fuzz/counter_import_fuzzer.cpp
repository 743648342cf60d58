// The entrust, deal and share import of one counter row whose values come from the input: every
// statement they build (duplicate counts and stores) keeps each value inside its literal — no ';'
// and no "--" outside a literal, no literal left open — or the row is refused with a Failure. The
// share replace is one block: exactly its own six ';' outside literals. The batched page of the same
// row is held to the same, and its read of stored identities carries nothing but checked numbers.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "counter/account_context.h"
#include "counter/batch_import.h"
#include "counter/counter_row_store.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/share_import.h"
#include "counter/unpack.h"

namespace {

// The reply columns of the counter's entrust, deal and share queries.
const std::vector<std::string>& Columns() {
    static const std::vector<std::string> columns = [] {
        const char* names[] = {"entrust_no",
                               "business_flag",
                               "entrust_status",
                               "allotno",
                               "allotdate",
                               "other_stkacco",
                               "allot_date",
                               "business_name",
                               "bflag_name",
                               "money_type",
                               "balance",
                               "shares",
                               "trans_code",
                               "hope_date",
                               "fund_company",
                               "fare_sx",
                               "fund_code",
                               "fund_name",
                               "deal_share",
                               "deal_shares",
                               "deal_balance",
                               "position_str",
                               "status_name",
                               "entrust_name",
                               "exchange_name",
                               "bonus_type",
                               "bonus_name",
                               "deliver_no",
                               "dividend_way",
                               "valid_date",
                               "hopedate",
                               "switch_balance",
                               "ta_fare",
                               "stamp_tax",
                               "other_fare",
                               "tafare",
                               "stamptax",
                               "otherfare",
                               "nav",
                               "switch_nav",
                               "status",
                               "begin_share",
                               "current_share",
                               "business_frozen_share",
                               "frozen_share",
                               "long_frozen_share",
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
                               "enable_amount"};
        return std::vector<std::string>(std::begin(names), std::end(names));
    }();
    return columns;
}

// batch: a block of any number of statements (a batched page), each ';' outside literals ending
// its line (no value holds a line break), at least one statement besides the frame's four.
bool KeepsValuesInLiterals(const std::string& sql, bool batch) {
    // The block's frame: "begin" delete; insert; commit; "exception when others then" rollback; raise; end;
    const bool block = sql.rfind("begin\r\n", 0) == 0;
    int semicolons = 0;
    bool literal = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (literal) {
            if (c == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'')
                    ++i;
                else
                    literal = false;
            }
        } else if (c == '\'') {
            literal = true;
        } else if (c == ';') {
            if (!block) return false;
            ++semicolons;
            if (batch ? i + 1 != sql.size() && sql.compare(i + 1, 2, "\r\n") != 0 : semicolons > 6) return false;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            return false;
        }
    }
    return !literal && (!block || (batch ? semicolons >= 5 : semicolons == 6));
}

class CheckingStore : public gtquery::ICounterRowStore {
public:
    gtquery::Variant FetchValue(const std::string& sql) override {
        Check(sql);
        return gtquery::Variant(int32_t(0));
    }
    std::vector<std::vector<std::string>> FetchRows(const std::string& sql) override {
        Check(sql);
        if (!IsIdentityRead(sql)) __builtin_trap();
        return {};
    }
    void RunSQL(const std::string& sql) override { Check(sql); }
    bool batch = false;  // the statements come from a batched page
    int32_t CurrentTime() override { return 93015; }

private:
    // "select <columns> from <table> where BRANCH_NO=n and (ALLOTDATE in (n,..)[ or ..])" with an
    // optional " and (ENTRUST_NO in (n,..)[ or ..])" (DELIVER_NO for deals); for deals also
    // " and (FUND_CODE in ('t',..))" or " and ((DELIVER_NO in (..)) or (FUND_CODE in (..)))", the fund
    // list as "((FUND_CODE in (..)) or FUND_CODE is null)" when it holds an empty code.
    static bool IsIdentityRead(const std::string& sql) {
        const std::string text = CollapseTexts(sql);
        IdentityReadMatcher m{text};
        return m.Whole();
    }
    // The read's grammar walked with one cursor: loops over the characters of a number or a list, no
    // recursion per character (std::regex recursed per byte and overflowed the stack on 15 kB).
    struct IdentityReadMatcher {
        const std::string& s;
        size_t at = 0;

        bool Lit(std::string_view w) {
            if (s.compare(at, w.size(), w) != 0) return false;
            at += w.size();
            return true;
        }
        static bool Digit(char c) { return c >= '0' && c <= '9'; }
        // [+-]?[0-9]+(\.[0-9]+)?
        bool Num() {
            size_t i = at;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            const size_t digits = i;
            while (i < s.size() && Digit(s[i])) ++i;
            if (i == digits) return false;
            if (i < s.size() && s[i] == '.') {
                const size_t fraction = i + 1;
                size_t k = fraction;
                while (k < s.size() && Digit(s[k])) ++k;
                // "n." with no fraction digit is a number followed by a '.', which nothing after accepts.
                if (k > fraction) i = k;
            }
            at = i;
            return true;
        }
        bool Value(bool number) { return number ? Num() : Lit("'x'"); }
        // "(" column " in (" value ("," value)* ")" (" or " column " in (" ... ")")* ")"
        bool Lists(std::string_view column, bool number) {
            if (!Lit("(")) return false;
            for (bool first = true;; first = false) {
                if (!first && !Lit(" or ")) return false;
                if (!Lit(column) || !Lit(" in (") || !Value(number)) return false;
                while (Lit(","))
                    if (!Value(number)) return false;
                if (!Lit(")")) return false;
                if (at < s.size() && s[at] == ')') break;
            }
            return Lit(")");
        }
        // The funds of deals without a delivery number, with "or FUND_CODE is null" when one is empty.
        bool Funds() {
            return Try([&] { return Lit("(") && Lists("FUND_CODE", false) && Lit(" or FUND_CODE is null)"); }) ||
                   Lists("FUND_CODE", false);
        }
        // Tries one alternative; leaves the cursor where it was when it does not match.
        template <typename F>
        bool Try(F f) {
            const size_t from = at;
            if (f()) return true;
            at = from;
            return false;
        }
        bool Whole() {
            if (!Lit("select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,")) return false;
            if (!Lit("ENTRUST_NO,ALLOTNO from TCOUNTEROPENFUNDENT") &&
                !Lit("FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL"))
                return false;
            if (!Lit(" where BRANCH_NO=") || !Num() || !Lit(" and ") || !Lists("ALLOTDATE", true)) return false;
            if (at == s.size()) return true;
            if (!Lit(" and ")) return false;
            const bool tail = Try([&] { return Lists("ENTRUST_NO", true) && at == s.size(); }) ||
                              Try([&] { return Lists("DELIVER_NO", true) && at == s.size(); }) ||
                              Try([&] { return Funds() && at == s.size(); }) || Try([&] {
                                  return Lit("(") && Lists("DELIVER_NO", true) && Lit(" or ") && Funds() && Lit(")") &&
                                         at == s.size();
                              });
            return tail;
        }
    };
    // Each quoted text ('' inside doubled) becomes 'x', so that the pattern needs no text of its own;
    // an unclosed text is kept, and fails the pattern.
    static std::string CollapseTexts(const std::string& sql) {
        std::string out;
        for (size_t i = 0; i < sql.size(); ++i) {
            if (sql[i] != '\'') {
                out += sql[i];
                continue;
            }
            size_t k = i + 1;
            while (k < sql.size() && !(sql[k] == '\'' && (k + 1 >= sql.size() || sql[k + 1] != '\'')))
                k += sql[k] == '\'' ? 2 : 1;
            if (k >= sql.size()) return sql;
            out += "'x'";
            i = k;
        }
        return out;
    }
    void Check(const std::string& sql) const {
        if (!KeepsValuesInLiterals(sql, batch)) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    // Values: the input cut at newlines, cycled over the columns; the packet's own bytes cannot occur
    // inside a value.
    std::vector<std::string> values(1);
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            values.emplace_back();
            continue;
        }
        if (c == '\x01' || c == '\0') c = ' ';
        values.back() += c;
    }
    const auto& columns = Columns();
    std::string packet = std::to_string(columns.size()) + '\x01' + "1" + '\x01';
    for (const auto& name : columns) packet += name + '\x01';
    for (size_t i = 0; i < columns.size(); ++i) packet += values[i % values.size()] + '\x01';

    gtquery::TUnPackEx row(true);
    row.Unpack(packet);
    row.First();
    gtquery::AccountContext account;
    account.branchCode = "1001";
    account.capitalAccount = values.size() > 1 ? values[values.size() - 1] : "20000001";
    account.interfaceKind = size % 2 ? "2" : "1";
    account.initDate = 20240105;
    CheckingStore store;
    try {
        gtquery::ImportEntrustRow(store, row, account, "entrust: ");
    } catch (const gtquery::Failure&) {
    }
    try {
        gtquery::ImportDealRow(store, row, account, "deal: ");
    } catch (const gtquery::Failure&) {
    }
    try {
        gtquery::ImportShareRow(store, row, account);
    } catch (const gtquery::Failure&) {
    }
    // The same row twice on one batched page (the second is known from the first), walked as the
    // import walks a page.
    std::string twice = std::to_string(columns.size()) + '\x01' + "2" + '\x01';
    for (const auto& name : columns) twice += name + '\x01';
    for (int copy = 0; copy < 2; ++copy)
        for (size_t i = 0; i < columns.size(); ++i) twice += values[i % values.size()] + '\x01';
    gtquery::TUnPackEx page(true);
    page.Unpack(twice);
    store.batch = true;
    for (gtquery::BatchRows kind :
         {gtquery::BatchRows::Entrusts, gtquery::BatchRows::Deals, gtquery::BatchRows::Shares}) {
        gtquery::TPageBatch batch(kind, account, "batch: ", "page");
        try {
            page.First();
            for (int n = 1; !page.Eof(); ++n, page.Next())
                if (!batch.Add(page, n)) break;
            batch.Send(store, page);
        } catch (const gtquery::Failure&) {
        }
    }
    return 0;
}

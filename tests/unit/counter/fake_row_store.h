#pragma once
// A row store for the import tests: answers the duplicate counts from a table keyed by statement and
// records every statement it is asked to run; an insert can be read back as column → value.
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "counter/counter_row_store.h"
#include "counter/unpack.h"

namespace gtquery::testing {

// A reply value for a test row: "v_" + the column's name, or, for a column the mirror tables keep as a
// NUMBER, a number of its own (distinct per column, so that tests still tell the columns apart).
inline std::string SampleValue(const std::string& name, const std::string& suffix = "") {
    static const char* const numbers[] = {"balance",
                                          "shares",
                                          "switch_balance",
                                          "nav",
                                          "switch_nav",
                                          "begin_share",
                                          "current_share",
                                          "business_frozen_share",
                                          "frozen_share",
                                          "long_frozen_share",
                                          "market_value",
                                          "enable_shares",
                                          "begin_amount",
                                          "current_amount",
                                          "business_frozen_amount",
                                          "frozen_amount",
                                          "long_frozen_amount",
                                          "enable_amount"};
    for (size_t i = 0; i < std::size(numbers); ++i)
        if (name == numbers[i]) return std::to_string(100 + i) + ".25";
    return "v_" + name + suffix;
}

class FakeRowStore : public ICounterRowStore {
public:
    Variant FetchValue(const std::string& sql) override {
        fetched.push_back(sql);
        auto it = counts.find(sql);
        return Variant(it == counts.end() ? defaultCount : it->second);
    }
    void RunSQL(const std::string& sql) override { run.push_back(sql); }
    int32_t CurrentTime() override { return 93015; }
    std::vector<std::vector<std::string>> FetchRows(const std::string& sql) override {
        fetched.push_back(sql);
        return storedRows;
    }

    std::map<std::string, int32_t> counts;
    int32_t defaultCount = 0;
    std::vector<std::vector<std::string>> storedRows;  // what FetchRows answers
    std::vector<std::string> fetched;
    std::vector<std::string> run;
};

// Parses "insert into T(c1,c2) values('v1','v2')" — or its conditional form "insert into T(c1,c2)
// select 'v1','v2' from dual where not exists (select 1 from T where <identity>)" — into its table,
// (column, value) pairs (doubled quotes undone) and identity; throws on any other shape.
struct ParsedInsert {
    std::string table;
    std::vector<std::pair<std::string, std::string>> columns;
    bool conditional = false;
    std::string identity;  // the condition of the conditional form
    std::string Value(const std::string& column) const {
        for (const auto& [c, v] : columns)
            if (c == column) return v;
        throw Failure("no column " + column);
    }
};

inline ParsedInsert ParseInsert(const std::string& sql) {
    const std::string head = "insert into ";
    if (sql.rfind(head, 0) != 0) throw Failure("not an insert: " + sql);
    ParsedInsert p;
    size_t open = sql.find('(', head.size());
    p.table = sql.substr(head.size(), open - head.size());
    size_t close = sql.find(')', open);
    std::vector<std::string> names;
    std::string names_text = sql.substr(open + 1, close - open - 1);
    for (size_t b = 0;;) {
        size_t e = names_text.find(',', b);
        names.push_back(names_text.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    const std::string mid = ") values(", select = ") select ";
    size_t i;
    if (sql.compare(close, mid.size(), mid) == 0) {
        i = close + mid.size();
    } else if (sql.compare(close, select.size(), select) == 0) {
        p.conditional = true;
        i = close + select.size();
    } else {
        throw Failure("bad insert: " + sql);
    }
    std::vector<std::string> values;
    while (i < sql.size() && sql[i] == '\'') {
        std::string v;
        ++i;
        for (;;) {
            if (i >= sql.size()) throw Failure("unterminated literal: " + sql);
            if (sql[i] == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                    v += '\'';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            v += sql[i++];
        }
        values.push_back(v);
        if (i < sql.size() && sql[i] == ',') ++i;
    }
    if (p.conditional) {
        const std::string tail = " from dual where not exists (select 1 from " + p.table + " where ";
        if (sql.compare(i, tail.size(), tail) != 0 || sql.back() != ')') throw Failure("bad insert tail: " + sql);
        p.identity = sql.substr(i + tail.size(), sql.size() - 1 - i - tail.size());
    } else if (i + 1 != sql.size() || sql[i] != ')') {
        throw Failure("bad insert tail: " + sql);
    }
    if (names.size() != values.size()) throw Failure("column/value count differs: " + sql);
    for (size_t k = 0; k < names.size(); ++k) p.columns.emplace_back(names[k], values[k]);
    return p;
}

// One reply row: the reader owns a packet of one section with these columns and one row.
class ReplyRow {
public:
    explicit ReplyRow(const std::vector<std::pair<std::string, std::string>>& cells) : reader_(true) {
        std::string packet = std::to_string(cells.size()) + kUnpackTerminator + "1" + kUnpackTerminator;
        for (const auto& c : cells) packet += c.first + kUnpackTerminator;
        for (const auto& c : cells) packet += c.second + kUnpackTerminator;
        reader_.Unpack(packet);
        reader_.First();
    }
    const TUnPackEx& Reader() const { return reader_; }

private:
    TUnPackEx reader_;
};

}  // namespace gtquery::testing

/*
 * Loads the market reference data from an ini file into a VaultData and answers lookups on it.
 * Vault() runs SettingsPath and LoadVault once and hands out the same read-only object afterwards,
 * so later edits to the file go unseen. Entries whose needed numbers do not parse are skipped
 * instead of failing the load. The two lookups take the data as a parameter, so they also work on
 * a vault loaded from another path.
 */
#include "vault_data.h"

#include <algorithm>
#include <cstring>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"

namespace gtquery::mktvault {
namespace {

// Cuts the text to N - 1 bytes so that the terminator always fits: a field of 8 keeps at most 7.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// "a,b,c" -> trimmed parts.
std::vector<std::string> SplitComma(const std::string& text) {
    // Holds at least one part even for an empty text, which is why LoadVault may read parts[0]
    // unchecked for a combination. Empty parts are kept in place: "a,,b" gives three.
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        parts.push_back(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

std::optional<int32_t> Number(const std::string& text) { return TryStrToInt(Trim(text)); }

}  // namespace

std::string SettingsPath() {
    auto home = os::GetEnv("GTQUERY_HOME");
    // The file name is appended directly, so either folder has to end with its delimiter.
    std::string folder =
        home && !home->empty() ? os::IncludeTrailingPathDelimiter(*home) : os::ExtractFilePath(os::ExecutablePath());
    return folder + "mktvault.ini";
}

VaultData LoadVault(const std::string& path) {
    os::IniFile ini(path);
    VaultData v;
    // [Markets] code=name,calendar code
    for (const std::string& code : ini.Keys("Markets")) {
        auto parts = SplitComma(ini.ReadString("Markets", code, ""));
        // Value-initialised, so members not filled below are zero.
        RMarketInfo m{};
        CopyText(m.MarketNo, code);
        CopyText(m.MarketName, parts.size() > 0 ? parts[0] : "");
        CopyText(m.CalendarCode, parts.size() > 1 ? parts[1] : "");
        v.markets.push_back(m);
    }
    // [Calendars] code=section; [Calendar.CODE] yyyymmdd=day kind
    for (const std::string& code : ini.Keys("Calendars")) {
        std::string section = std::string("Calendar.") + code;
        // Creates the calendar even when its section lists no days; OffsetTradeDay then reports
        // error 2 for it, not 1.
        auto& days = v.calendars[code];
        for (const std::string& key : ini.Keys(section)) {
            auto date = Number(key);
            auto kind = Number(ini.ReadString(section, key, ""));
            if (date && kind) days[*date] = *kind;
        }
    }
    // [Combis] combination number=asset number[,code[,name]]
    for (const std::string& key : ini.Keys("Combis")) {
        auto no = Number(key);
        auto parts = SplitComma(ini.ReadString("Combis", key, ""));
        auto asset = Number(parts[0]);
        if (!no || !asset) continue;
        RCombiInfo c{};
        c.CombiNo = *no;
        c.AssetNo = *asset;
        // A missing code falls back to the key: "7=12" gives code "7". An empty second part, as in
        // "7=12,,x", leaves the code empty.
        CopyText(c.CombiCode, parts.size() > 1 ? parts[1] : key);
        CopyText(c.CombiName, parts.size() > 2 ? parts[2] : "");
        // Keys that read as the same number overwrite one another; the last one stays.
        v.combis[*no] = c;
    }
    // [Funds] code=name,market
    for (const std::string& code : ini.Keys("Funds")) {
        auto parts = SplitComma(ini.ReadString("Funds", code, ""));
        RFundInfo f{};
        CopyText(f.FundCode, code);
        CopyText(f.FundName, parts.size() > 0 ? parts[0] : "");
        CopyText(f.MarketNo, parts.size() > 1 ? parts[1] : "");
        v.funds.push_back(f);
    }
    // [ConnectNo] Default=n; [ConnectNo.Query] name=n; [ConnectNo.Dates] from-to=n
    v.defaultConnectNo = int32_t(ini.ReadInteger("ConnectNo", "Default", 0));
    for (const std::string& name : ini.Keys("ConnectNo.Query")) {
        // Stored in upper case because ConnectNo looks the name up in upper case.
        if (auto n = Number(ini.ReadString("ConnectNo.Query", name, ""))) v.queryConnectNo[UpperAscii(name)] = *n;
    }
    for (const std::string& range : ini.Keys("ConnectNo.Dates")) {
        // The first dash separates the bounds, and Number trims each: "100 - 200" reads as 100 to
        // 200.
        size_t dash = range.find('-');
        if (dash == std::string::npos) continue;
        auto from = Number(range.substr(0, dash));
        auto to = Number(range.substr(dash + 1));
        auto n = Number(ini.ReadString("ConnectNo.Dates", range, ""));
        if (from && to && n) v.dateConnectNo.push_back({*from, *to, *n});
    }
    return v;
}

const VaultData& Vault() {
    // Initialisation of a local static runs once even when several threads make the first call
    // together.
    static const VaultData data = LoadVault(SettingsPath());
    return data;
}

std::set<int> ParseDayKinds(const std::string& text) {
    std::set<int> kinds;
    for (const std::string& part : SplitComma(text))
        if (auto n = Number(part)) kinds.insert(*n);
    return kinds;
}

// Walks the sorted calendar and counts only days whose kind is in `kinds`. With days 5, 6 and 8,
// where 6 is not counted, offset 1 from 5 gives 8, offset 0 from 6 gives 8, and offset -1 from 8
// gives 5. Error codes: 0 found, 1 unknown calendar, 2 calendar exhausted.
int32_t OffsetTradeDay(const VaultData& v, int32_t date, const std::string& calendar, int32_t offset,
                       const std::set<int>& kinds, int32_t* errorCode) {
    auto set = [&](int32_t e) {
        if (errorCode) *errorCode = e;
    };
    auto cal = v.calendars.find(calendar);
    if (cal == v.calendars.end()) {
        set(1);
        return -1;
    }
    auto counted = [&](const std::pair<const int32_t, int>& day) { return kinds.count(day.second) != 0; };
    const auto& days = cal->second;
    if (offset >= 0) {
        // Offset 0 is the date itself when it counts, else the next counted day.
        auto it = offset == 0 ? days.lower_bound(date) : days.upper_bound(date);
        // Offset 0 still needs one counted day to stop at, hence 1.
        int32_t left = offset == 0 ? 1 : offset;
        for (; it != days.end(); ++it) {
            if (counted(*it) && --left == 0) {
                set(0);
                return it->first;
            }
        }
    } else {
        // The reverse walk starts just before the first day not less than `date`, so the date
        // itself is never counted.
        auto it = std::make_reverse_iterator(days.lower_bound(date));
        // Widened first, since negating the smallest int32_t would overflow.
        int64_t left = -int64_t(offset);
        for (; it != days.rend(); ++it) {
            if (counted(*it) && --left == 0) {
                set(0);
                return it->first;
            }
        }
    }
    set(2);
    return -1;
}

// A known query name beats the date rules, and these beat the default. An unknown name falls
// through to the dates.
int32_t ConnectNo(const VaultData& v, int32_t beginDate, int32_t endDate, const std::string& queryName) {
    if (!queryName.empty()) {
        auto it = v.queryConnectNo.find(UpperAscii(queryName));
        if (it != v.queryConnectNo.end()) return it->second;
    }
    // The end date matters only when the begin date is 0.
    int32_t date = beginDate != 0 ? beginDate : endDate;
    if (date != 0) {
        // Bounds are inclusive, and where rules overlap the first in file order wins.
        for (const DateRule& r : v.dateConnectNo)
            if (date >= r.from && date <= r.to) return r.number;
    }
    return v.defaultConnectNo;
}

}  // namespace gtquery::mktvault

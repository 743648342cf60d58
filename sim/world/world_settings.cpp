#include "world_settings.h"

#include <algorithm>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"

namespace gtquery::world {

namespace {

// Blank items are dropped and duplicates merge in the set: "a, ,b,a" gives {a, b}, and empty text
// gives an empty set.
std::set<std::string> List(const std::string& text) {
    std::set<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t e = text.find(',', start);
        std::string item = Trim(text.substr(start, e == std::string::npos ? std::string::npos : e - start));
        if (!item.empty()) out.insert(item);
        if (e == std::string::npos) break;
        start = e + 1;
    }
    return out;
}

}  // namespace

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty()) return "./";
    return folder.back() == '/' ? folder : folder + "/";
}

WorldSettings WorldSettings::Load(const std::string& folder) {
    WorldSettings s;
    s.folder = WithTrailingSeparator(folder);
    auto file = std::make_shared<os::IniFile>(s.folder + kWorldIni);
    const os::IniFile& ini = *file;
    if (!ini.exists()) throw Failure("no world in " + s.folder + " (world.ini missing; run tradesim init first)");
    s.file = file;
    s.appPassword = ini.ReadString("Security", "AppPassword", "");
    s.businessDate = int32_t(ini.ReadInteger("World", "Date", 0));
    s.faults.failingAccounts = List(ini.ReadString("Faults", "FailingAccounts", ""));
    s.faults.malformedAccounts = List(ini.ReadString("Faults", "MalformedAccounts", ""));
    s.faults.truncatedAccounts = List(ini.ReadString("Faults", "TruncatedAccounts", ""));
    s.faults.lockedSettlements = List(ini.ReadString("Faults", "LockedSettlements", ""));
    for (const auto& item : List(ini.ReadString("Faults", "SlowServices", ""))) {
        size_t colon = item.rfind(':');
        if (colon == std::string::npos) continue;
        auto ms = TryStrToInt(Trim(item.substr(colon + 1)));
        if (ms && *ms > 0) s.faults.slowServices[Trim(item.substr(0, colon))] = std::min(*ms, 600000);
    }
    s.faults.ignorePositionStr = ini.ReadInteger("Faults", "IgnorePositionStr", 0) != 0;
    s.faults.failingSql = ini.ReadString("Faults", "FailingSql", "");
    s.faults.failingSqlTimes = int(std::clamp<int64_t>(ini.ReadInteger("Faults", "FailingSqlTimes", 0), 0, 1000000));
    s.faults.dropInsertReplies =
        int(std::clamp<int64_t>(ini.ReadInteger("Faults", "DropInsertReplies", 0), 0, 1000000));
    s.postgres = LowerAscii(Trim(ini.ReadString("Database", "Backend", ""))) == kBackendPostgres;
    s.newFlowsPerPass = int(std::clamp<int64_t>(ini.ReadInteger("Counter", "NewFlowsPerPass", 0), 0, 100000));
    return s;
}

}  // namespace gtquery::world

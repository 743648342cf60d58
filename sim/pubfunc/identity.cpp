// The login's identity, the clock and the workstation identity.
#include <cstdio>
#include <string>

#include "common/convert.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "pubfunc_settings.h"

using namespace gtquery;
using namespace gtquery::pubfunc;

namespace {

void Store(std::string* text, std::string value) {
    if (text) *text = std::move(value);
}

// The volume serial in the form Windows shows it: "XXXX-XXXX".
std::string VolumeSerialText(uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X-%04X", unsigned(id >> 16), unsigned(id & 0xFFFF));
    return buf;
}

}  // namespace

extern "C" {

void _kxGetDbName(std::string* text) { Store(text, LoginValue(LoadSettings(), "DbName")); }
void _kxGetOperatorNo(std::string* text) { Store(text, LoginValue(LoadSettings(), "OperatorNo")); }
void _kxGetTerminalInfo(std::string* text) { Store(text, LoginValue(LoadSettings(), "TerminalInfo")); }

void _kxGetStrDate(std::string* text) { Store(text, IntToStr(CurrentDate(LoadSettings()))); }
void _kxGetStrTime(std::string* text) { Store(text, IntToStr(CurrentTime(LoadSettings()))); }
int32_t _kxGetDate() { return CurrentDate(LoadSettings()); }
int32_t _kxGetTime() { return CurrentTime(LoadSettings()); }

void _kxGetComputerInfo(TkxComputerInfo* info) {
    if (!info) return;
    TkxComputerInfo r;
    r.ComputerName = os::HostName();
    r.Identification = r.ComputerName;
    r.MacAddress = os::FirstMacAddress();
    r.VolumeSerial = VolumeSerialText(os::RootVolumeId());
    r.UserName = os::GetEnv("USER").value_or("");
    r.IpAddress = os::HostIPv4();
    r.OsName = "Linux";
    *info = std::move(r);
}

double _IntToDateTime(int32_t date) {
    int y = date / 10000, m = date / 100 % 100, d = date % 100;
    if (!IsValidDate(y, m, d)) return 0;
    return EncodeDate(y, m, d);
}

int32_t _DateTimeToInt(double dateTime) {
    int y = 0, m = 0, d = 0;
    DecodeDate(dateTime, y, m, d);
    return y * 10000 + m * 100 + d;
}

}  // extern "C"

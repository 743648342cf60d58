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

void Store(LibString* text, const std::string& value) {
    if (text) text->Assign(value);
}

// The volume serial in the form Windows shows it: "XXXX-XXXX".
std::string VolumeSerialText(uint32_t id) {
    char buf[16];
    // Zero padding keeps both halves at four digits: 0x0012ABCD gives "0012-ABCD".
    std::snprintf(buf, sizeof buf, "%04X-%04X", unsigned(id >> 16), unsigned(id & 0xFFFF));
    return buf;
}

}  // namespace

namespace gtquery::pubfunc {

// The workstation does not change while the process runs: its names are looked up (and the host
// name resolved) once.
const TkxComputerInfo& WorkstationIdentity() {
    // Built by the first caller; threads arriving meanwhile wait for it. A later change of USER or
    // of the address is not seen.
    static const TkxComputerInfo identity = [] {
        TkxComputerInfo r;
        r.ComputerName = os::HostName();
        r.Identification = r.ComputerName;
        r.MacAddress = os::FirstMacAddress();
        r.VolumeSerial = VolumeSerialText(os::RootVolumeId());
        r.UserName = os::GetEnv("USER").value_or("");
        r.IpAddress = os::HostIPv4();
        r.OsName = "Linux";
        return r;
    }();
    return identity;
}

}  // namespace gtquery::pubfunc

extern "C" {

void GTQ_LIBCALL _kxGetDbName(LibString* text) { Store(text, LoginValue(*LoadSettings(), "DbName")); }
void GTQ_LIBCALL _kxGetOperatorNo(LibString* text) { Store(text, LoginValue(*LoadSettings(), "OperatorNo")); }
void GTQ_LIBCALL _kxGetTerminalInfo(LibString* text) { Store(text, LoginValue(*LoadSettings(), "TerminalInfo")); }

void GTQ_LIBCALL _kxGetStrDate(LibString* text) { Store(text, IntToStr(CurrentDate(*LoadSettings()))); }
void GTQ_LIBCALL _kxGetStrTime(LibString* text) { Store(text, IntToStr(CurrentTime(*LoadSettings()))); }
int32_t GTQ_LIBCALL _kxGetDate() { return CurrentDate(*LoadSettings()); }
int32_t GTQ_LIBCALL _kxGetTime() { return CurrentTime(*LoadSettings()); }

void GTQ_LIBCALL _kxGetComputerInfo(RkxComputerInfo* info) {
    if (info) *info = ToComputerInfoRecord(WorkstationIdentity());
}

// Splits a yyyymmdd number: 20240315 gives 2024, 3 and 15. A number that is no valid date, such as
// 20241301 with its month 13, gives 0 instead of an error.
double GTQ_LIBCALL _IntToDateTime(int32_t date) {
    int y = date / 10000, m = date / 100 % 100, d = date % 100;
    if (!IsValidDate(y, m, d)) return 0;
    return EncodeDate(y, m, d);
}

// The way back: 2024, 3 and 15 become 20240000 + 300 + 15 = 20240315. The result has no place for
// a time of day.
int32_t GTQ_LIBCALL _DateTimeToInt(double dateTime) {
    int y = 0, m = 0, d = 0;
    DecodeDate(dateTime, y, m, d);
    return y * 10000 + m * 100 + d;
}

}  // extern "C"

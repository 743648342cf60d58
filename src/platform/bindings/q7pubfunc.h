#pragma once
// The exports of the in-house public function library (q7pubfunc.dll; libq7pubfunc.so here) that the
// task uses, under their original names, with C linkage and the library's calling convention. Input
// texts are zero-terminated; output texts are strings of the memory manager that host, task and
// library share (LibString, lib_string.h).
// Failures of _FetchSQL arrive as exceptions (Failure) carrying the driver's message.
#include <cstdint>
#include <string>

#include "common/variant.h"
#include "platform/bindings/lib_string.h"
#include "platform/bindings/library_call.h"

namespace gtquery {

// The workstation identity as the task uses it: the ten texts of the library's record in this order.
struct TkxComputerInfo {
    std::string Identification;  // 1st: the library's identification of the workstation
    std::string MacAddress;      // 2nd: "XX-XX-XX-XX-XX-XX"
    std::string VolumeSerial;    // 3rd: serial of the system volume, "XXXX-XXXX"
    std::string ComputerName;    // 4th
    std::string UserName;        // 5th: the operating-system user
    std::string IpAddress;       // 6th: IPv4 of the host name
    std::string OsName;          // 7th
    std::string Reserved8;
    std::string Reserved9;
    std::string Reserved10;
};

// The record _kxGetComputerInfo fills: the same ten texts, as strings of the library.
struct RkxComputerInfo {
    LibString Texts[10];
};

inline TkxComputerInfo ToComputerInfo(const RkxComputerInfo& r) {
    return {r.Texts[0].Text(), r.Texts[1].Text(), r.Texts[2].Text(), r.Texts[3].Text(), r.Texts[4].Text(),
            r.Texts[5].Text(), r.Texts[6].Text(), r.Texts[7].Text(), r.Texts[8].Text(), r.Texts[9].Text()};
}

inline RkxComputerInfo ToComputerInfoRecord(const TkxComputerInfo& info) {
    RkxComputerInfo r;
    const std::string* texts[10] = {&info.Identification, &info.MacAddress, &info.VolumeSerial, &info.ComputerName,
                                    &info.UserName,       &info.IpAddress,  &info.OsName,       &info.Reserved8,
                                    &info.Reserved9,      &info.Reserved10};
    for (int i = 0; i < 10; ++i) r.Texts[i].Assign(*texts[i]);
    return r;
}

}  // namespace gtquery

extern "C" {

// Calls a middleware service. 0: the service ran and `reply` holds its reply; negative: failure and
// `reply` holds the error description (the service's reply when the service failed, else the
// middleware's error text).
int32_t GTQ_LIBCALL _CallServiceE(const char* serviceName, const char* request, gtquery::LibString* reply);

// The first column of the first row of `sql` (null when there is no row). Callers always pass
// 20, 0, 0 as the trailing arguments.
void GTQ_LIBCALL _FetchSQL(gtquery::Variant* result, const char* sql, int32_t arg3, int32_t arg4, int32_t arg5);

void GTQ_LIBCALL _kxGetDbName(gtquery::LibString* text);        // gateway database name of the login
void GTQ_LIBCALL _kxGetStrDate(gtquery::LibString* text);       // current date, "yyyymmdd"
void GTQ_LIBCALL _kxGetStrTime(gtquery::LibString* text);       // current time, "hhmmss"
void GTQ_LIBCALL _kxGetOperatorNo(gtquery::LibString* text);    // the logged-on operator's number
void GTQ_LIBCALL _kxGetTerminalInfo(gtquery::LibString* text);  // terminal information text
int32_t GTQ_LIBCALL _kxGetTime();                               // current time hhmmss
int32_t GTQ_LIBCALL _kxGetDate();                               // current date yyyymmdd
void GTQ_LIBCALL _kxGetComputerInfo(gtquery::RkxComputerInfo* info);

// Date conversions of the calendar helpers: yyyymmdd <-> days since 1899-12-30.
double GTQ_LIBCALL _IntToDateTime(int32_t date);
int32_t GTQ_LIBCALL _DateTimeToInt(double dateTime);

}  // extern "C"

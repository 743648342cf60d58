#pragma once
// The exports of the in-house public function library (q7pubfunc.dll; libq7pubfunc.so here) that the
// task uses, under their original names, with C linkage and the library's calling convention. Input
// texts are zero-terminated; output texts are strings of the memory manager that host, task and
// library share (libstdc++'s std::string).
// Failures of _FetchSQL arrive as exceptions (Failure) carrying the driver's message.
#include <cstdint>
#include <string>

#include "common/variant.h"
#include "platform/bindings/library_call.h"

namespace gtquery {

// The workstation identity: ten texts in this order.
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

}  // namespace gtquery

extern "C" {

// Calls a middleware service. 0: the service ran and `reply` holds its reply; negative: failure and
// `reply` holds the error description (the service's reply when the service failed, else the
// middleware's error text).
int32_t GTQ_LIBCALL _CallServiceE(const char* serviceName, const char* request, std::string* reply);

// The first column of the first row of `sql` (null when there is no row). Callers always pass
// 20, 0, 0 as the trailing arguments.
void GTQ_LIBCALL _FetchSQL(gtquery::Variant* result, const char* sql, int32_t arg3, int32_t arg4, int32_t arg5);

void GTQ_LIBCALL _kxGetDbName(std::string* text);        // gateway database name of the login
void GTQ_LIBCALL _kxGetStrDate(std::string* text);       // current date, "yyyymmdd"
void GTQ_LIBCALL _kxGetStrTime(std::string* text);       // current time, "hhmmss"
void GTQ_LIBCALL _kxGetOperatorNo(std::string* text);    // the logged-on operator's number
void GTQ_LIBCALL _kxGetTerminalInfo(std::string* text);  // terminal information text
int32_t GTQ_LIBCALL _kxGetTime();                        // current time hhmmss
int32_t GTQ_LIBCALL _kxGetDate();                        // current date yyyymmdd
void GTQ_LIBCALL _kxGetComputerInfo(gtquery::TkxComputerInfo* info);

// Date conversions of the calendar helpers: yyyymmdd <-> days since 1899-12-30.
double GTQ_LIBCALL _IntToDateTime(int32_t date);
int32_t GTQ_LIBCALL _DateTimeToInt(double dateTime);

}  // extern "C"

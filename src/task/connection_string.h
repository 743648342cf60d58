#pragma once
// The database connection string the host publishes: in the shared-memory block
// "OraConnectionStringShareMem" + N when the host's main window answers WM_HOST_SHAREID with N != 0,
// otherwise in the buffer the host fills on WM_HOST_CONNSTR.
#include <string>

namespace gtquery {

// A missing shared-memory block leaves `connectionString` unchanged. Failures are raised as
// "GetConnectionString异常[errno=" + step + "][mtmainhandle=" + N + "]:" + message.
void GetConnectionString(std::string& connectionString);

}  // namespace gtquery

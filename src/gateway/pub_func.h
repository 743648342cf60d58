#pragma once
// The public function library and the market data library as the gateway dataset reaches them: by
// name at run time, with the dataset's own failure texts.
#include <cstdint>
#include <string>

#include "platform/os/environment_variables.h"

namespace gtquery {

// Address of `name` in the public function library (loaded once and kept for the process); fails with
// "KxDataSet加载q7pubfunc.dll失败" / "KxDataSet加载q7pubfunc.dll中" + name + "函数失败".
// `variables` name the library at its first load.
void* LoadPubFunc(const os::EnvironmentVariables& variables, const std::string& name);
// The library's file name: GTQUERY_PUBFUNC_LIBRARY of `variables`, else "libq7pubfunc.so".
std::string PubFuncLibraryName(const os::EnvironmentVariables& variables);

// The connection-number lookup of the market data library; fails with "找不到文件mktvault.dll!" /
// "加载mktvault.dll->GetQueryConNO函数失败！". An empty query name is passed as none.
int32_t GetConnectNoFromMem(const os::EnvironmentVariables& variables, int32_t beginDate, int32_t endDate,
                            const std::string& queryName);
// The library's file name: GTQUERY_MKTVAULT_LIBRARY of `variables`, else "libmktvault.so".
std::string MktVaultLibraryName(const os::EnvironmentVariables& variables);

}  // namespace gtquery

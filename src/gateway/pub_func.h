#pragma once
// The public function library and the market data library as the gateway dataset reaches them: by
// name at run time, with the dataset's own failure texts.
#include <cstdint>
#include <string>

namespace gtquery {

// Address of `name` in the public function library (loaded once and kept for the process); fails with
// "KxDataSet加载q7pubfunc.dll失败" / "KxDataSet加载q7pubfunc.dll中" + name + "函数失败".
void* LoadPubFunc(const std::string& name);
// The library's file name: env GTQUERY_PUBFUNC_LIBRARY, else "libq7pubfunc.so".
std::string PubFuncLibraryName();

// The connection-number lookup of the market data library; fails with "找不到文件mktvault.dll!" /
// "加载mktvault.dll->GetQueryConNO函数失败！". An empty query name is passed as none.
int32_t GetConnectNoFromMem(int32_t beginDate, int32_t endDate, const std::string& queryName);
// The library's file name: env GTQUERY_MKTVAULT_LIBRARY, else "libmktvault.so".
std::string MktVaultLibraryName();

}  // namespace gtquery

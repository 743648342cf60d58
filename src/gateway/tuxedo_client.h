#pragma once
// The middleware client of the gateway dataset: the XATMI table of the client library named by env
// GTQUERY_ATMI_LIBRARY (default "libwsc.so"), bound at every request, and the per-thread context.
#include <string>

#include "platform/bindings/atmi_client.h"

namespace gtquery {

// Binds the client library's entry points; fails with
// "找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!" when it cannot be loaded.
const atmi::AtmiClient& BindTuxedoClient();

// tpterm, then up to 20 tpinit attempts (50 ms apart) with a fresh TPINIT record: user "pid:exe",
// client the host's IPv4 address, password `password` (cut to 30 characters), the multiple-contexts
// flag. Returns the tpinit result; fails "内存分配失败" / "TPINIT函数未加载！" / "初始化连接失败!".
int InitTuxedoContext(const atmi::AtmiClient& client, const std::string& password);

// Forgets the cached TPINIT user and client names (computed again on the next use).
void ForgetTuxedoNames();

}  // namespace gtquery

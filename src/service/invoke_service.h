#pragma once
// The one way the task calls a middleware service: through _CallServiceE of the in-house public
// function library, traced to the host's running_log when the host has one.
#include <cstdint>
#include <string>

#include "platform/os/environment_variables.h"

namespace gtquery {

// 0: the service ran, reply = its package text; negative: failure, reply = the error description.
// The result of _CallServiceE unchanged; reply is not cleared first; nothing is raised.
int32_t InvokeService(const std::string& serviceName, const std::string& request, std::string& reply);

// Reports one call to the host's running_log (looked up at most three times per process). Never fails.
void TraceServiceCall(const std::string& serviceName);

// One level-0 line on the framework log "CallService".
void WriteCallServiceLog(const std::string& text);

// Library load: captures the library's own file name and checks that the middleware client is in
// the process. Raises Failure "找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!" only when the
// client is missing and the host is one of the front-end programs of [Service] FrontEndPrograms.
// `variables` name the client library.
void LoadServiceModule(const os::EnvironmentVariables& variables);
// Library unload: clears the module's file name.
void UnloadServiceModule();

}  // namespace gtquery

#include "platform/os/secrets_file.h"

#include <cstdio>

#include "common/failure.h"
#include "platform/os/os.h"
#include "platform/os/settings_limits.h"

namespace gtquery::os {

std::string SecretsFileProblem(const std::string& path) {
    // Taken for a missing file, it would be reported as seven missing keys.
    if (ExistsButUnreadable(path)) return "设置文件" + path + "存在但无法读取（权限或文件类型不对），请检查它";
    const std::optional<unsigned> mode = FilePermissions(path);
    if (!mode || (*mode & 077u) == 0) return std::string();
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", *mode & 07777u);
    return "设置文件" + path + "含有密钥，权限为" + octal +
           "，所有者以外的用户也能访问；仅所有者可读写时才读取，请执行：chmod 600 " + path;
}

IniFile ReadSecretsFile(const std::string& path) {
    const std::string problem = SecretsFileProblem(path);
    if (!problem.empty()) throw Failure(problem);
    return IniFile(path);
}

}  // namespace gtquery::os

#pragma once
// Files that hold secrets (the task's gtquery.ini: cipher keys and masks, signature constants) are
// read only when no one but their owner can read them, as ssh does with its keys.
#include <string>

#include "platform/os/ini_file.h"

namespace gtquery::os {

// Empty when the file may be read as a secrets file (or does not exist, or the system has no
// permission bits); otherwise the text that refuses it, naming the file, its mode and the mode to set.
std::string SecretsFileProblem(const std::string& path);

// The file as an IniFile; fails with SecretsFileProblem's text when it is refused.
IniFile ReadSecretsFile(const std::string& path);

}  // namespace gtquery::os

#pragma once
// Library-wide values remembered by InitGTQueryTask for the settings store.
#include <cstdint>
#include <string>

namespace gtquery {

void RememberTaskNumber(int32_t taskNo);
int32_t RememberedTaskNumber();
void RememberConnectionString(const std::string& connectionString);
std::string RememberedConnectionString();

}  // namespace gtquery

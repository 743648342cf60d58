// A library released while its task log's writer runs: the writer's code stays mapped as long as the
// thread runs it, and the process still ends by itself (a fault here shows as a crash or a hang at
// exit, which fails the test run).
#include <gtest/gtest.h>

#include "log/log_format.h"
#include "log_test_support.h"

using namespace gtquery;
using namespace gtquery::logtest;

namespace {

using StartProbeLogFn = void (*)(const char* folder, const char* text);

TEST(LogUnload, LibraryReleasedWhileItsWriterRuns) {
    TempHome home;
    const std::string folder = home.Folder() + "Logs" + kSep;
    std::string error;
    auto library = os::DynamicLibrary::Open(os::ExtractFilePath(os::ExecutablePath()) + GTQ_UNLOAD_PROBE, &error);
    ASSERT_NE(library, nullptr) << error;
    auto start = reinterpret_cast<StartProbeLogFn>(library->Symbol("StartProbeLog"));
    ASSERT_NE(start, nullptr);
    start(folder.c_str(), "writer running");
    const std::string file = folder + "probe_" + LogDate(os::NowLocal()) + ".log";
    ASSERT_TRUE(WaitUntil([&] {
        return Content(file).find("writer running") != std::string::npos ||
               Content(folder + "probe_" + LogDate(os::NowLocal()) + ".log").find("writer running") !=
                   std::string::npos;
    }));
    const void* code = reinterpret_cast<const void*>(start);
    ASSERT_NE(os::ModulePathOfAddress(code), "");
    library.reset();  // the test's only reference
#ifdef _WIN32
    // The writer holds its library: it stays mapped until the thread has ended, here with the process.
    EXPECT_NE(os::ModulePathOfAddress(code), "");
#endif
}

}  // namespace

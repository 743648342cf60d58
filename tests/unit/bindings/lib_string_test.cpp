// The in-house libraries' string variable, byte for byte as a library of another run time sees it,
// and filled by our stand-in of q7pubfunc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fixtures/temp_home.h"
#include "platform/bindings/lib_string.h"
#include "platform/bindings/q7pubfunc.h"

#ifdef _WIN32
#include "platform/os/win32/windows_api.h"
#endif

namespace gtquery::test {
namespace {

// The one pointer the variable is.
const char* Pointer(const LibString& s) {
    const char* p = nullptr;
    std::memcpy(&p, &s, sizeof p);
    return p;
}

// What the layout says the variable holds: null, or a text with its length before it and a NUL after.
void ExpectLayout(const LibString& s, const std::string& text) {
    const char* p = Pointer(s);
    if (text.empty()) {
        EXPECT_EQ(p, nullptr);
        return;
    }
    ASSERT_NE(p, nullptr);
    uint32_t length = 0;
    std::memcpy(&length, p - 4, 4);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(std::string(p, text.size()), text);
    EXPECT_EQ(p[text.size()], '\0');
#ifdef _WIN32
    // The block is the process heap's, which any module can free.
    EXPECT_EQ(::HeapSize(::GetProcessHeap(), 0, p - 4), text.size() + 5);
#endif
}

TEST(LibStringTest, IsOnePointerToALengthPrefixedTerminatedText) {
    const std::string cases[] = {"",
                                 "x",
                                 "ORA-00054: resource busy",
                                 std::string("a\x01"
                                             "b\x01",
                                             4),
                                 "\xC8\xCE\xCE\xF1" /* GBK */,
                                 std::string(70000, 'y')};
    for (const std::string& text : cases) {
        LibString s(text);
        ExpectLayout(s, text);
        EXPECT_EQ(s.Text(), text);
        LibString copy(s);
        ExpectLayout(copy, text);
        if (!text.empty()) {
            EXPECT_NE(Pointer(copy), Pointer(s));  // a block of its own
        }
    }
}

TEST(LibStringTest, AssignReplacesAndClearEmpties) {
    LibString s("first");
    s.Assign("second, longer");
    ExpectLayout(s, "second, longer");
    s.Assign("");
    ExpectLayout(s, "");
    s.Assign("again");
    s.Clear();
    ExpectLayout(s, "");
    s = LibString("copied");
    ExpectLayout(s, "copied");
}

// The stand-in fills the caller's variable in the same layout, replacing what it held.
TEST(LibStringTest, TheStandInFillsTheCallersVariable) {
    testing::TempHome home{"gtq_libstring"};
    home.Write("q7pubfunc.ini", "[Login]\nDbName=KXDB_LAYOUT\n");
    testing::ScopedEnv homeVariable{"GTQUERY_HOME", home.Dir().string()};
    LibString text("held before");
    _kxGetDbName(&text);
    ExpectLayout(text, "KXDB_LAYOUT");
    RkxComputerInfo record;
    _kxGetComputerInfo(&record);
    ExpectLayout(record.Texts[3], ToComputerInfo(record).ComputerName);
}

}  // namespace
}  // namespace gtquery::test

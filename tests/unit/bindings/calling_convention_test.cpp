// The in-house libraries' exports and the host's running_log use the standard convention of 32-bit
// Windows: each entry, looked up by its undecorated name, removes its own arguments from the stack.
// An entry built with the C convention removes none and would unbalance the caller's stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/build_paths.h"
#include "localdb/odbc_connection.h"
#include "fixtures/linux_paths.h"
#include "platform/bindings/mktvault.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "fixtures/temp_home.h"

// Calls `fn` with `count` 32-bit arguments pushed right to left (the stack 16-byte aligned at the
// call) and answers how many bytes of them the callee removed. A floating-point result is dropped.
extern "C" __attribute__((naked)) uint32_t CalleePoppedBytes(const void*, const uint32_t*, uint32_t, uint32_t) {
    asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %edi
    andl $-16, %esp
    movl 16(%ebp), %ecx
    leal (,%ecx,4), %edx
    negl %edx
    andl $15, %edx
    subl %edx, %esp
    movl %esp, %ebx
    movl 12(%ebp), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 8(%ebp), %eax
    call *%eax
    cmpl $0, 20(%ebp)
    je 3f
    fstp %st(0)
3:  movl %esp, %eax
    subl %ebx, %eax
    movl 16(%ebp), %ecx
    leal (%eax,%ecx,4), %eax
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
}

namespace gtquery {
namespace {

uint32_t Word(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

struct Entry {
    const char* name;
    std::vector<uint32_t> args;
    bool floatResult = false;
};

void ExpectCalleePops(const os::DynamicLibrary& lib, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        void* fn = lib.Symbol(e.name);
        ASSERT_NE(fn, nullptr) << e.name << " is not exported under its undecorated name";
        EXPECT_EQ(CalleePoppedBytes(fn, e.args.data(), uint32_t(e.args.size()), e.floatResult ? 1 : 0),
                  4 * e.args.size())
            << e.name << " leaves its arguments to the caller";
    }
}

TEST(CallingConvention, PublicFunctionLibraryExports) {
    testing::TempHome home{"gtq_bindings"};
    testing::ScopedEnv homeVariable{"GTQUERY_HOME", home.Dir().string()};
    const std::string db = home.Path("trade.db");
    const std::string connection = "DRIVER=SQLite3;Database=" + testing::LinuxPathOf(db) + ";Timeout=5000";
    {
        OdbcConnection c;
        c.Connect(connection);
        c.Execute("CREATE TABLE T(X INTEGER)");
    }
    home.Write("q7pubfunc.ini", "[Login]\nConnectionString=" + connection + "\nOperatorNo=1001\n");
    os::SetEnv("GTQUERY_ATMI_LIBRARY", "no-such-middleware-client.dll");  // the call fails, quietly
    auto lib = os::DynamicLibrary::Open("q7pubfunc.dll");
    ASSERT_TRUE(lib);

    LibString text, reply;
    Variant value;
    RkxComputerInfo info;
    const char* service = "svc_testnetwork";
    const char* sql = "select count(*) from T";
    double day = 45000.0;
    uint32_t dayWords[2];
    std::memcpy(dayWords, &day, sizeof day);
    ExpectCalleePops(*lib, {
                               {"_CallServiceE", {Word(service), Word(""), Word(&reply)}},
                               {"_FetchSQL", {Word(&value), Word(sql), 20, 0, 0}},
                               {"_kxGetDbName", {Word(&text)}},
                               {"_kxGetStrDate", {Word(&text)}},
                               {"_kxGetStrTime", {Word(&text)}},
                               {"_kxGetOperatorNo", {Word(&text)}},
                               {"_kxGetTerminalInfo", {Word(&text)}},
                               {"_kxGetTime", {}},
                               {"_kxGetDate", {}},
                               {"_kxGetComputerInfo", {Word(&info)}},
                               {"_IntToDateTime", {20240315}, true},
                               {"_DateTimeToInt", {dayWords[0], dayWords[1]}},
                           });
    EXPECT_EQ(value.AsString(), "0");  // the calls did their work
    EXPECT_NE(reply.Text().find("no-such-middleware-client.dll"), std::string::npos) << reply.Text();
}

TEST(CallingConvention, MarketDataLibraryExports) {
    testing::TempHome home{"gtq_bindings"};
    testing::ScopedEnv homeVariable{"GTQUERY_HOME", home.Dir().string()};
    auto lib = os::DynamicLibrary::Open("mktvault.dll");
    ASSERT_TRUE(lib);
    IMarketTradeDay* tradeDay = nullptr;
    const char* code = "6";
    ExpectCalleePops(*lib, {
                               {"MarketInfoA", {Word(code)}},
                               {"MarketInfo", {0}},
                               {"MarketTradeDay", {Word(&tradeDay)}},
                               {"CombiA", {1}},
                               {"FundInfo", {Word("000001")}},
                               {"GetConnectNoFromMem", {20240101, 20240131, Word("q")}},
                           });
    ASSERT_NE(tradeDay, nullptr);
    tradeDay->Release();
}

TEST(CallingConvention, HostTraceEntry) {
    // The host program mapped into this process as a module: its own imports are not bound there,
    // so the entry is called with no service name, which it answers without tracing anything.
    auto host = os::DynamicLibrary::Open(testing::ProgramPath("gtquery-host"));
    ASSERT_TRUE(host);
    ExpectCalleePops(*host, {{"running_log", {Word("gtquery.dll"), 0, 0}}});
}

}  // namespace
}  // namespace gtquery

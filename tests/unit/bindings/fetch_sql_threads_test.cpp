// _FetchSQL from several threads at once: the shared connection serves them one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "fixtures/linux_paths.h"
#include "fixtures/temp_home.h"
#include "localdb/odbc_connection.h"
#include "platform/bindings/q7pubfunc.h"

namespace gtquery {
namespace {

// Row ID holds ID * 100, so a value handed to the wrong thread shows up as a mismatch with the id
// that thread asked for.
TEST(FetchSqlThreadsTest, ConcurrentReadsEachGetTheirOwnValue) {
    testing::TempHome home{"gtq_bindings"};
    testing::ScopedEnv homeVariable{"GTQUERY_HOME", home.Dir().string()};
    const std::string cs = "DRIVER=SQLite3;Database=" + testing::LinuxPathOf(home.Path("t.db")) + ";Timeout=5000";
    {
        OdbcConnection c;
        c.Connect(cs);
        c.Execute("CREATE TABLE T(ID INTEGER, V INTEGER)");
        for (int i = 0; i < 8; ++i)
            c.Execute("INSERT INTO T VALUES(" + std::to_string(i) + ", " + std::to_string(i * 100) + ")");
    }
    home.Write("q7pubfunc.ini", "[Login]\nConnectionString=" + cs + "\n");
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the
        // counters are shared by reference and are atomic for that reason.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Threads at the same step ask for different rows: at i = 5 the four threads want
                // ids 5, 6, 7 and 0.
                int id = (t + i) % 8;
                try {
                    Variant v;
                    // Steps 9, 19, 29 and 39 of each thread query a missing table, so the reads
                    // that follow also prove that one thread's failure does not spoil the
                    // connection for the others.
                    if (i % 10 == 9) {
                        try {
                            _FetchSQL(&v, "select V from NO_TABLE", 20, 0, 0);
                        } catch (const Failure&) {
                        }
                        continue;
                    }
                    _FetchSQL(&v, ("select V from T where ID = " + std::to_string(id)).c_str(), 20, 0, 0);
                    if (v.AsInteger() != id * 100) ++wrong;
                } catch (...) {
                    // An exception leaving a thread function would end the whole process, so it is
                    // counted here and checked after the joins.
                    ++failed;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace gtquery

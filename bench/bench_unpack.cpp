// Counter reply packet reader: a 1000 x 30 packet parsed and every cell read by column name, as the
// imports do, against a memchr count of the terminators over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "counter/unpack.h"

namespace gtquery::bench {
namespace {

constexpr int kRows = 1000;
constexpr int kCols = 30;

// Built on the first call and then shared by both benchmarks, which call it before their timed
// loops, so generating the packet is never timed.
const std::string& Packet() {
    static const std::string p = CounterPacket(kRows, kCols);
    return p;
}

// Each search resumes one byte past the last hit. For the four bytes a, 1, b, 1 the hits are at 1
// and 3, p moves to 2 and then to the end, and the result is 2. Empty input gives 0.
size_t CountByte(const std::string& s, char b) {
    size_t n = 0;
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const void* q = std::memchr(p, b, static_cast<size_t>(end - p));
        if (!q) break;
        ++n;
        p = static_cast<const char*>(q) + 1;
    }
    return n;
}

void UnpackOurs(benchmark::State& st) {
    const std::string& packet = Packet();
    const std::vector<std::string> names = CounterColumnNames(kCols);
    size_t cells = 0;
    for (auto _ : st) {
        // A fresh reader per iteration, so its construction and destruction are timed along with
        // the parse.
        TUnPackEx u(true);
        u.Unpack(packet);
        u.First();
        // Reset per iteration, so the check after the loop sees the last pass alone: 1000 x 30 =
        // 30000.
        cells = 0;
        while (!u.Eof()) {
            for (const std::string& name : names) {
                std::string v = u.FieldByName(name).AsString();
                benchmark::DoNotOptimize(v);
                ++cells;
            }
            u.Next();
        }
    }
    if (cells != static_cast<size_t>(kRows) * kCols) st.SkipWithError("not every cell was read");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * packet.size()));
    st.counters["cells"] = static_cast<double>(cells);
}

void UnpackRef(benchmark::State& st) {
    const std::string& packet = Packet();
    for (auto _ : st) {
        // Reads the packet without copying any cell.
        size_t n = CountByte(packet, '\x01');
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * packet.size()));
}

}  // namespace
}  // namespace gtquery::bench

BENCHMARK(gtquery::bench::UnpackOurs)->Name("unpack:ours")->UseRealTime();
BENCHMARK(gtquery::bench::UnpackRef)->Name("unpack:ref")->UseRealTime();
BENCHMARK_MAIN();

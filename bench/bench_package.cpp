// Service package parsing: SetText of a 1 MB reply against a memchr scan for '<' over the same bytes,
// and the growth from 1 MB to 2 MB (linear growth gives time(1 MB) x 2 / time(2 MB) = 1).
// Two reply shapes: a svc_liqdat_qry reply whose ret_pack carries a counter packet (the task's large
// replies), and a run of many small elements with distinct names (the worst case of the look-ups).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "service/kx_package.h"

namespace gtquery::bench {
namespace {

constexpr size_t kMB = 1 << 20;

const std::string& Reply(int shape, int mb) {
    static const std::string replies[2][2] = {
        {RetPackReply(1 * kMB), RetPackReply(2 * kMB)},
        {ManyElementsReply(1 * kMB), ManyElementsReply(2 * kMB)},
    };
    return replies[shape][mb - 1];
}

void ParseOurs(benchmark::State& st) {
    const std::string& reply = Reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    int count = 0;
    for (auto _ : st) {
        TkxPackage p;
        p.SetText(reply);
        count = p.Count();
        benchmark::DoNotOptimize(count);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * reply.size()));
    st.counters["elements"] = count;
}

void ParseRef(benchmark::State& st) {
    const std::string& reply = Reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        size_t n = 0;
        const char* p = reply.data();
        const char* end = p + reply.size();
        while (const void* q = std::memchr(p, '<', static_cast<size_t>(end - p))) {
            ++n;
            p = static_cast<const char*>(q) + 1;
        }
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * reply.size()));
}

}  // namespace
}  // namespace gtquery::bench

// Arguments: shape (0 ret_pack reply, 1 many elements), size in MB.
BENCHMARK(gtquery::bench::ParseOurs)->Name("package-parse:ours")->Args({0, 1})->UseRealTime();
BENCHMARK(gtquery::bench::ParseRef)->Name("package-parse:ref")->Args({0, 1})->UseRealTime();
BENCHMARK(gtquery::bench::ParseOurs)->Name("package-parse-elements:ours")->Args({1, 1})->UseRealTime();
BENCHMARK(gtquery::bench::ParseRef)->Name("package-parse-elements:ref")->Args({1, 1})->UseRealTime();
BENCHMARK(gtquery::bench::ParseOurs)->Name("package-scaling:1mb")->Args({1, 1})->UseRealTime();
BENCHMARK(gtquery::bench::ParseOurs)->Name("package-scaling:2mb")->Args({1, 2})->UseRealTime();
BENCHMARK(gtquery::bench::ParseOurs)->Name("package-scaling-retpack:1mb")->Args({0, 1})->UseRealTime();
BENCHMARK(gtquery::bench::ParseOurs)->Name("package-scaling-retpack:2mb")->Args({0, 2})->UseRealTime();
BENCHMARK_MAIN();

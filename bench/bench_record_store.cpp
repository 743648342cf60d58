// Gateway record store: LoadRows of a 10,000 x 40 delimited data packet and every field read as text,
// against a memchr scan of the same bytes for the field terminators.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "gateway/record_store.h"

namespace gtquery::bench {
namespace {

constexpr int kRows = 10000;
constexpr int kCols = 40;

const std::string& Reply() {
    static const std::string r = DelimitedPacket(kRows, kCols);
    return r;
}

void RecordStoreOurs(benchmark::State& st) {
    const std::string& reply = Reply();
    TKxDBList store;
    size_t cells = 0;
    for (auto _ : st) {
        const int rows = store.LoadRows(reply.data(), reply.size());
        const TKxDBFields& cols = store.Columns();
        cells = 0;
        for (int r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols.Count(); ++c) {
                std::string v = store.ColumnValue(r, static_cast<int>(c), cols[c].DataType, cols[c].Name).AsString();
                benchmark::DoNotOptimize(v);
                ++cells;
            }
    }
    if (cells != static_cast<size_t>(kRows) * kCols) st.SkipWithError("not every field was read");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * reply.size()));
}

void RecordStoreRef(benchmark::State& st) {
    const std::string& reply = Reply();
    for (auto _ : st) {
        size_t n = 0;
        const char* p = reply.data();
        const char* end = p + reply.size();
        while (const void* q = std::memchr(p, '\x01', static_cast<size_t>(end - p))) {
            ++n;
            p = static_cast<const char*>(q) + 1;
        }
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * reply.size()));
}

// What the store holds beyond the reply itself once every field of a large reply (as big as a day's
// settlement selection of a large world) has been read: the reply is handed over in place, so this is
// the row list and the offsets of the row read last. Counted with the allocator's own figures.
void RecordStoreMemory(benchmark::State& st) {
    static const std::string reply = DelimitedPacket(100000, kCols);
    double held = 0;
    for (auto _ : st) {
        TKxDBList store;
        char* buffer = static_cast<char*>(std::malloc(reply.size() + 1));
        std::memcpy(buffer, reply.data(), reply.size());
        buffer[reply.size()] = '\0';
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        const int rows = store.LoadRows(TReplyBuffer(buffer, [](char* p) { std::free(p); }), reply.size() + 1);
        const TKxDBFields& cols = store.Columns();
        for (int r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols.Count(); ++c) {
                std::string v = store.ColumnValue(r, static_cast<int>(c), cols[c].DataType, cols[c].Name).AsString();
                benchmark::DoNotOptimize(v);
            }
        held = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) - static_cast<double>(before);
    }
    st.counters["reply_mb"] = static_cast<double>(reply.size()) / 1048576.0;
    st.counters["held_mb"] = held / 1048576.0;
    st.counters["held_bytes_per_row"] = held / 100000.0;
}

}  // namespace
}  // namespace gtquery::bench

BENCHMARK(gtquery::bench::RecordStoreOurs)->Name("record-store:ours")->UseRealTime();
BENCHMARK(gtquery::bench::RecordStoreRef)->Name("record-store:ref")->UseRealTime();
BENCHMARK(gtquery::bench::RecordStoreMemory)->Name("record-store-memory")->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();

// Measured effect of the changes proposed in docs/performance.md, each prototyped here against the
// current code on the same input (the code under src/ is not changed by the benchmarks):
//   package  : SetText with direct closing-tag searches and the index only as a fallback
//   log      : the caller's format step without per-byte appends; the thread id text cached per thread
//   des      : the initial key's schedules made once instead of on every decryption
// and floors that include what the interfaces must do (a std::string per value read).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_inputs.h"
#include "common/gbk_text.h"
#include "log/log_clock.h"
#include "log/log_format.h"
#include "log/my_queue.h"
#include "log/task_log.h"
#include "platform/os/os.h"
#include "proto/package_parse_proto.h"
#include "service/cipher_settings.h"
#include "service/crypto/des.h"
#include "service/crypto/stored_password.h"
#include "service/kx_package.h"

namespace gtquery::bench {
namespace {

constexpr size_t kMB = 1 << 20;

// ---- package

const std::string& Reply(int shape, int mb) {
    static const std::string replies[2][2] = {
        {RetPackReply(1 * kMB), RetPackReply(2 * kMB)},
        {ManyElementsReply(1 * kMB), ManyElementsReply(2 * kMB)},
    };
    return replies[shape][mb - 1];
}

bool SameParse(std::string_view text) {
    TkxPackage p;
    p.SetText(text);
    const std::vector<TkxPackageItem> q = proto::ParsePackage(text);
    if (q.size() != p.Items().size()) return false;
    for (size_t i = 0; i < q.size(); ++i)
        if (q[i].Name != p.Items()[i].Name || q[i].Value != p.Items()[i].Value) return false;
    return true;
}

// The prototype must give the package's results: the edge cases of the format and random texts over
// the tag alphabet (short and long, so that the fallback index is exercised too).
bool PrototypeAgrees() {
    const char* cases[] = {"", "plain error text", "<a>1", "<a><b>1</b></a>", "<a><a>1</a></a>", "<a>1</a> ",
                           "<ErrCode>0</ErrCode><ErrMsg>done</ErrMsg>", "<a>1</a><a>2</a><b></b>", "<</>>", "<a></a",
                           "x<y>z</y>w<y>v</y>"};
    for (const char* c : cases)
        if (!SameParse(c)) {
            std::fprintf(stderr, "prototype differs on: %s\n", c);
            return false;
        }
    std::mt19937 rng(12345);
    const char alphabet[] = "<>/ab ";
    for (int n = 0; n < 20000; ++n) {
        std::string t(rng() % (n < 19000 ? 40 : 4000), ' ');
        for (char& ch : t) ch = alphabet[rng() % 6];
        if (!SameParse(t)) {
            std::fprintf(stderr, "prototype differs on a random text of %zu bytes\n", t.size());
            return false;
        }
    }
    return SameParse(Reply(0, 1)) && SameParse(Reply(1, 1));
}

void PackageCurrent(benchmark::State& st) {
    const std::string& reply = Reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        TkxPackage p;
        p.SetText(reply);
        benchmark::DoNotOptimize(p.Count());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * reply.size()));
}

void PackagePrototype(benchmark::State& st) {
    const std::string& reply = Reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        std::vector<TkxPackageItem> items = proto::ParsePackage(reply);
        benchmark::DoNotOptimize(items.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * reply.size()));
}

// Adversarial text for the fallback: many elements whose closing tags are missing.
void PackagePrototypeUnclosed(benchmark::State& st) {
    std::string text;
    for (int i = 0; text.size() < kMB; ++i) text += "<n" + std::to_string(i) + ">v";
    for (auto _ : st) {
        std::vector<TkxPackageItem> items = proto::ParsePackage(text);
        benchmark::DoNotOptimize(items.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

// ---- unpack

const std::string& Packet() {
    static const std::string p = CounterPacket(1000, 30);
    return p;
}

// Floor: split at every 0x01 with memchr and make a std::string of every value.
void UnpackFloorStrings(benchmark::State& st) {
    const std::string& p = Packet();
    for (auto _ : st) {
        const char* b = p.data();
        const char* end = b + p.size();
        while (const void* q = std::memchr(b, '\x01', static_cast<size_t>(end - b))) {
            std::string v(b, static_cast<const char*>(q));
            benchmark::DoNotOptimize(v);
            b = static_cast<const char*>(q) + 1;
        }
    }
}

void PackageCurrentUnclosed(benchmark::State& st) {
    std::string text;
    for (int i = 0; text.size() < kMB; ++i) text += "<n" + std::to_string(i) + ">v";
    for (auto _ : st) {
        TkxPackage p;
        p.SetText(text);
        benchmark::DoNotOptimize(p.Count());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

// Floor of the record store: the 10,000 x 40 delimited packet split at every 0x01 with memchr and a
// std::string made of every value (what reading every field as text must do at least).
void RecordStoreFloorStrings(benchmark::State& st) {
    static const std::string p = DelimitedPacket(10000, 40);
    for (auto _ : st) {
        const char* b = p.data();
        const char* end = b + p.size();
        while (const void* q = std::memchr(b, '\x01', static_cast<size_t>(end - b))) {
            std::string v(b, static_cast<const char*>(q));
            benchmark::DoNotOptimize(v);
            b = static_cast<const char*>(q) + 1;
        }
    }
}

// ---- log caller

const std::string& Text100() {
    static const std::string t = LogText100();
    return t;
}

void LogFormatCurrent(benchmark::State& st) {
    for (auto _ : st) {
        auto t = FormatText(Text100(), {});
        benchmark::DoNotOptimize(t);
    }
}

// Format step with the runs between percent signs appended whole; a text without any is copied.
std::optional<std::string> FormatNoArgs(const std::string& f) {
    if (std::memchr(f.data(), '%', f.size()) == nullptr) return f;
    return FormatText(f, {});
}

void LogFormatFastPath(benchmark::State& st) {
    for (auto _ : st) {
        auto t = FormatNoArgs(Text100());
        benchmark::DoNotOptimize(t);
    }
}

void LogThreadIdCurrent(benchmark::State& st) {
    for (auto _ : st) {
        std::string id = std::to_string(os::CurrentThreadId());
        benchmark::DoNotOptimize(id);
    }
}

void LogThreadIdCached(benchmark::State& st) {
    for (auto _ : st) {
        thread_local const std::string cached = std::to_string(os::CurrentThreadId());
        std::string id = cached;
        benchmark::DoNotOptimize(id);
    }
}

// The caller's whole path of WriteFmt (level test, message, format, time, thread id, locked push) with
// a drain thread that empties the queue every 100 ms, as the current code does it and with the two
// changes; the file writing itself is left out of both.
template <bool kProposed>
void LogCallerPath(benchmark::State& st) {
    TMyQueue<TLogMessage> queue;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop.load()) {
            while (queue.Pop()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::shared_ptr<const LogClock> clock = SystemLogClock();
    const int32_t threshold = 0;
    const std::string& text = Text100();
    for (auto _ : st) {
        if (0 > threshold) continue;
        auto msg = std::make_unique<TLogMessage>();
        auto formatted = kProposed ? FormatNoArgs(text) : FormatText(text, {});
        msg->text = std::move(*formatted);
        msg->level = 0;
        msg->time = clock->Now();
        if constexpr (kProposed) {
            thread_local const std::string id = std::to_string(os::CurrentThreadId());
            msg->threadId = id;
        } else {
            msg->threadId = std::to_string(os::CurrentThreadId());
        }
        queue.Push(std::move(msg));
    }
    stop.store(true);
    drain.join();
}

void LogNowLocal(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(os::NowLocal());
}

// ---- DES-based decryption

CipherSettings BenchCipherSettings() {
    CipherSettings s;
    s.source = "bench";
    const char* keys[4] = {"BenchBaseKey-01", "BenchBaseKey-02", "BenchBaseKey-03", "BenchBaseKey-04"};
    for (int i = 0; i < 4; ++i) s.baseKeys[static_cast<size_t>(i)] = HexText(reinterpret_cast<const uint8_t*>(keys[i]), 15);
    s.keyInputMask = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    s.keyOutputMask = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
    return s;
}

// kxDecryptEx step for step through the des:: interface, with the schedules of the fixed initial key
// made once.
std::string DecryptCachedInitialKey(const std::string& stored, int32_t keyType, const std::string& keyText,
                                    const CipherSettings& settings) {
    static const des::TwoKeySchedules initial = des::MakeTwoKeySchedules(des::kInitialKey.data(), des::Direction::Encrypt);
    if (Trim(stored).empty()) return std::string();
    if (stored.size() >= 17 && stored.size() <= 31) throw std::runtime_error("length");
    const std::string cipherKey = CipherKeyOf(keyType, keyText, settings);
    std::lock_guard<std::mutex> lock(DecryptLock());
    if (stored.size() != 32) throw std::runtime_error("length");
    const std::optional<std::string> bytes = HexBytes(stored);
    if (!bytes) throw std::runtime_error("hex");
    std::array<uint8_t, 16> block{};
    std::memcpy(block.data(), bytes->data(), 16);
    std::string_view text(cipherKey);
    if (const size_t z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
    std::array<uint8_t, 16> k = des::kInitialKey;
    for (size_t i = 0; i < text.size() && i < 16; ++i) k[i] ^= static_cast<uint8_t>(static_cast<uint8_t>(text[i]) & 0x7Fu);
    des::DoubleBlockTransform(initial, k.data());
    des::DoubleBlockTransform(des::MakeTwoKeySchedules(k.data(), des::Direction::Decrypt), block.data());
    size_t n = 0;
    while (n < 16 && block[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(block.data()), n);
}

void DesCurrent(benchmark::State& st) {
    const CipherSettings s = BenchCipherSettings();
    const std::string stored = kxEncryptEx("Pass1234word", 4, "", s);
    for (auto _ : st) benchmark::DoNotOptimize(kxDecryptEx(stored, 4, "", s));
}

void DesCachedInitialKey(benchmark::State& st) {
    const CipherSettings s = BenchCipherSettings();
    const std::string stored = kxEncryptEx("Pass1234word", 4, "", s);
    if (DecryptCachedInitialKey(stored, 4, "", s) != kxDecryptEx(stored, 4, "", s)) st.SkipWithError("results differ");
    for (auto _ : st) benchmark::DoNotOptimize(DecryptCachedInitialKey(stored, 4, "", s));
}

void DesParts(benchmark::State& st) {
    const CipherSettings s = BenchCipherSettings();
    const int part = static_cast<int>(st.range(0));
    const des::Schedule sched = des::MakeSchedule(des::kInitialKey.data(), des::Direction::Encrypt);
    uint64_t block = 0x0123456789ABCDEFull;
    for (auto _ : st) {
        switch (part) {
            case 0: benchmark::DoNotOptimize(des::MakeSchedule(des::kInitialKey.data(), des::Direction::Encrypt)); break;
            case 1: benchmark::DoNotOptimize(block = des::CryptBlock(sched, block)); break;
            default: benchmark::DoNotOptimize(MakeCipherKey(4, "", s)); break;
        }
    }
}

}  // namespace
}  // namespace gtquery::bench

int main(int argc, char** argv) {
    using namespace gtquery::bench;
    if (!PrototypeAgrees()) return 3;
    benchmark::RegisterBenchmark("proposal-package-retpack-1mb:current", PackageCurrent)->Args({0, 1})->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-retpack-1mb:prototype", PackagePrototype)->Args({0, 1})->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-elements-1mb:current", PackageCurrent)->Args({1, 1})->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-elements-1mb:prototype", PackagePrototype)->Args({1, 1})->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-elements-2mb:current", PackageCurrent)->Args({1, 2})->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-elements-2mb:prototype", PackagePrototype)->Args({1, 2})->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-unclosed-1mb:current", PackageCurrentUnclosed)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-package-unclosed-1mb:prototype", PackagePrototypeUnclosed)->UseRealTime();
    benchmark::RegisterBenchmark("floor-unpack-strings", UnpackFloorStrings)->UseRealTime();
    benchmark::RegisterBenchmark("floor-record-store-strings", RecordStoreFloorStrings)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-log-format:current", LogFormatCurrent)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-log-format:prototype", LogFormatFastPath)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-log-threadid:current", LogThreadIdCurrent)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-log-threadid:prototype", LogThreadIdCached)->UseRealTime();
    benchmark::RegisterBenchmark("part-log-nowlocal", LogNowLocal)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-log-caller:current", LogCallerPath<false>)->Iterations(200000)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-log-caller:prototype", LogCallerPath<true>)->Iterations(200000)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-des:current", DesCurrent)->UseRealTime();
    benchmark::RegisterBenchmark("proposal-des:prototype", DesCachedInitialKey)->UseRealTime();
    benchmark::RegisterBenchmark("part-des-make-schedule", DesParts)->Arg(0)->UseRealTime();
    benchmark::RegisterBenchmark("part-des-crypt-block", DesParts)->Arg(1)->UseRealTime();
    benchmark::RegisterBenchmark("part-des-make-cipher-key", DesParts)->Arg(2)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

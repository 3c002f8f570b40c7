// Throughput of the encoders on one large input (default: 100 MB of random
// bytes; or the file named by --data=PATH, which run.sh shares with coreutils
// base64). Figures are bytes of input per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "coders/TIdEncoderBinHex4.h"
#include "coders/TIdEncoderMIME.h"
#include "coders/TIdEncoderQuotedPrintable.h"
#include "coders/TIdEncoderUUE.h"
#include "platform/TMemoryStream.h"

namespace {

std::string g_data;

// The shared input, filled once by LoadData before any benchmark runs; every benchmark reads it,
// and none writes it.
void LoadData(const std::string& path) {
    // An empty path, or a file that reads as no bytes (missing, unreadable or zero length), falls
    // through to the random data below.
    if (!path.empty()) {
        std::ifstream f(path, std::ios::binary);
        g_data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (!g_data.empty()) return;
        std::fprintf(stderr, "cannot read %s, using random data\n", path.c_str());
    }
    // 100u << 20 is 104,857,600 bytes, a multiple of 8, so the word loop below fills every byte.
    // Seed 1 gives the same bytes on every run.
    g_data.resize(100u << 20);
    std::mt19937_64 rng(1);
    // Whole 8-byte words only: i + 8 <= size stops before any partial word at the end.
    for (std::size_t i = 0; i + 8 <= g_data.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&g_data[i], &v, 8);
    }
}

// Discards what it is given, like a socket that is always ready.
class NullStream : public TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    // Counts the bytes and reports all of them written, so an encoder writing here never waits or
    // retries.
    std::size_t Write(const void*, std::size_t count) override {
        written += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
    std::size_t written = 0;
};

void BM_Base64Core(benchmark::State& state) {
    TIdEncoderMIME enc;
    // The output buffer is sized and allocated once, outside the timed loop, so allocation is not
    // measured.
    std::vector<char> out(TIdEncoder3to4::EncodedLength(g_data.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.EncodeGroupsTo(g_data.data(), g_data.size(), out.data()));
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the encode as unused
        // work.
        benchmark::ClobberMemory();
    }
    // Figures count input bytes, not output, so every encoder is measured against the same amount
    // of data.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_data.size()));
}

void BM_Base64Lines57Bulk(benchmark::State& state) {
    TIdEncoderMIME enc;
    // Each 57-byte line of input encodes to 76 characters (57 / 3 * 4).
    std::vector<char> out(TIdEncoder3to4::LinesOutputSize(g_data.size(), 57));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.EncodeLinesTo(g_data.data(), g_data.size(), 57, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_data.size()));
}

// The message encoder's path: EncodeStreamBytes with a limit of 57 per line.
void BM_Base64Slices57(benchmark::State& state) {
    TIdEncoderMIME enc;
    TMemoryStream src(g_data);
    std::vector<char> out(TIdEncoder3to4::LinesOutputSize(g_data.size(), 57));
    for (auto _ : state) {
        // The inner loop reads src to its end, so it is rewound before each iteration.
        src.SetPosition(0);
        char* o = out.data();
        const std::int64_t size = src.Size();
        // The loop ends only because each EncodeStreamBytes call moves src forward. The CR LF
        // after each line is written here, into the buffer sized by LinesOutputSize.
        while (src.Position() < size) {
            const std::string line = enc.EncodeStreamBytes(src, 57);
            std::memcpy(o, line.data(), line.size());
            o += line.size();
            *o++ = '\r';
            *o++ = '\n';
        }
        benchmark::DoNotOptimize(o);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_data.size()));
}

void BM_UUSlices45(benchmark::State& state) {
    TIdEncoderUUE enc;
    TMemoryStream src(g_data);
    // UU lines take 45 input bytes each, and this buffer is sized for that.
    std::vector<char> out(TIdEncoder00E::LengthLinesOutputSize(g_data.size(), 45));
    for (auto _ : state) {
        src.SetPosition(0);
        char* o = out.data();
        const std::int64_t size = src.Size();
        while (src.Position() < size) {
            const std::string line = enc.EncodeStreamBytes(src, 45);
            std::memcpy(o, line.data(), line.size());
            o += line.size();
            *o++ = '\r';
            *o++ = '\n';
        }
        benchmark::DoNotOptimize(o);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_data.size()));
}

void BM_UULines45Bulk(benchmark::State& state) {
    TIdEncoderUUE enc;
    std::vector<char> out(TIdEncoder00E::LengthLinesOutputSize(g_data.size(), 45));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.EncodeLengthLinesTo(g_data.data(), g_data.size(), 45, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_data.size()));
}

void BM_QuotedPrintable16M(benchmark::State& state) {
    // Text-like input: printable bytes, some Latin-1, a line end every ~60 bytes.
    std::string text(16u << 20, 'a');
    // The text is built before the timed loop. About 8 of every 256 random byte values become
    // 0xE9, 4 become LF and the rest become letters. For example, r = 10 gives '\n' and r = 30
    // gives 'a' + 4, which is 'e'.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char r = static_cast<unsigned char>(g_data[i]);
        text[i] = r < 8 ? '\xE9' : (r < 12 ? '\n' : static_cast<char>('a' + r % 26));
    }
    TIdEncoderQuotedPrintable enc;
    for (auto _ : state) benchmark::DoNotOptimize(enc.EncodeText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BinHex4(benchmark::State& state) {
    TMemoryStream src(g_data);
    TIdEncoderBinHex4 enc;
    for (auto _ : state) {
        src.SetPosition(0);
        // A fresh NullStream on each iteration, so written counts only one encode.
        NullStream dst;
        enc.EncodeFile(src, dst, "data.bin");
        benchmark::DoNotOptimize(dst.written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_data.size()));
}

// Each benchmark registered with MinTime(2.0) keeps iterating for at least 2 s. The last two use
// the library's default minimum time.
BENCHMARK(BM_Base64Core)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64Lines57Bulk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64Slices57)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UUSlices45)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UULines45Bulk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QuotedPrintable16M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinHex4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::vector<char*> rest;
    // --data=PATH is taken out here, and a later one overrides an earlier one. Every other
    // argument, argv[0] included, goes on to the benchmark library in its original order.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--data=", 7) == 0)
            path = argv[i] + 7;
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    // The data is loaded before the benchmarks run, because each of them reads g_data.
    LoadData(path);
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

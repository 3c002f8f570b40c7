// Throughput and peak memory of writing one message with a large
// attachment (100 MB by default, KORVEX_BENCH_MB to change) through the
// writer and the socket transport into a loopback peer that discards it.
// Reports MB/s of attachment bytes and the process's peak resident memory
// (getrusage ru_maxrss), which must stay far below the attachment's size:
// the attachment is streamed, never held whole.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/writer/RecordingPeer.h"
#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "platform/TIdIOHandler.h"
#include "writer/TIdMessageClient.h"

namespace {

std::size_t AttachmentBytes() {
    const char* mb = std::getenv("KORVEX_BENCH_MB");
    long n = mb ? std::atol(mb) : 100;
    return static_cast<std::size_t>(n > 0 ? n : 100) << 20;
}

// Creates the attachment file once, in chunks (never whole in memory).
const std::string& AttachmentPath() {
    static const std::string path = [] {
        std::string p = "/tmp/korvex_writer_bench_" + std::to_string(::getpid()) + ".bin";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::mt19937_64 gen(42);
        std::string chunk(1 << 20, '\0');
        for (std::size_t done = 0; done < AttachmentBytes(); done += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                auto v = gen();
                for (int k = 0; k < 8; ++k) chunk[i + k] = static_cast<char>(v >> (8 * k));
            }
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

long PeakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_WriteMessageWithLargeAttachment(benchmark::State& state, const char* encoding) {
    const std::string& path = AttachmentPath();
    const long rssBefore = PeakRssKiB();
    unsigned long long wire = 0;
    for (auto _ : state) {
        RecordingPeer peer(/*discard=*/true);
        TIdIOHandler io;
        io.SetHost("127.0.0.1");
        io.SetPort(peer.Port());
        io.Open();
        TIdMessageClient client;
        client.SetIOHandler(&io);

        TIdMessage message;
        message.From().SetAddress("alice@example.org");
        message.Recipients().Add().SetAddress("bob@example.org");
        message.SetSubject("Large attachment");
        message.Body().Add("See the attached file.");
        if (std::string(encoding) == "UUE") message.SetEncoding(TIdMessageEncoding::mePlainText);
        auto& part = message.MessageParts().AddAttachmentFile(path);
        part.SetContentTransfer(encoding);

        client.WriteMessage(message);
        io.Close();
        wire = peer.ByteCount();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * AttachmentBytes()));
    state.counters["attachment_MB"] = static_cast<double>(AttachmentBytes()) / (1 << 20);
    state.counters["wire_MB"] = static_cast<double>(wire) / (1 << 20);
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssKiB()) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(rssBefore) / 1024.0;
}

// Wall-clock time: the socket and the peer thread are part of the cost.
BENCHMARK_CAPTURE(BM_WriteMessageWithLargeAttachment, base64, "base64")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_WriteMessageWithLargeAttachment, uue, "UUE")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(AttachmentPath().c_str());
    return 0;
}

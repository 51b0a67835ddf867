// Inbound throughput of the socket server and the cost of its character count.
//
//  Ingest/ServerPath    300-byte lines through the real server: receive loop,
//                       UTF-8 check, hand-off, framing, limit check, process-id
//                       look, debug line (to a sink that drops it), a delegate
//                       that does nothing.
//  Ingest/BareHandOff   the same socket and writer; a loop that only receives
//                       and hands each read to an executor, waiting for it.
//  Ingest/RawSplit      the same; one thread that receives and cuts at LF.
//  LongLine/Take*       one 1,000,000-character line taken in 4096-byte reads
//                       (UTF-8 check, append with running count, LF search).
//  LongLine/FullCount*  one full ICU segmentation of that line's text.
//  Giant/TakeOneCharacter  "a" and 3 million combining accents (6 MiB, one
//                       character) offered in 4096-byte reads, taken until the
//                       byte bound stops it, as the server then disconnects.
//  Giant/TakeLargestAllowed  6 MiB of characters of 65,536 bytes each (the
//                       largest allowed), taken whole: the worst case of the
//                       running count.
//  Giant/FullCount      one full ICU segmentation of those 6 MiB.
//  Pending64MiB/Take    64 MiB of 81-byte characters (under a million of
//                       them) taken in 4096-byte reads until the byte bound.
//  Pending64MiB/FullCount  one full ICU segmentation of the same 64 MiB.
//
// The summary at the end gives the ratios the server is held to.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/un.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/ClientLineBuffer.h"
#include "ipc/IPCServer.h"
#include "ipc_bench_support.h"
#include "ipc/SerialExecutor.h"
#include "ipc/Utf8StreamDecoder.h"
#include "log/Log.h"

namespace {

using namespace orb;
using namespace orb::benchsupport;

constexpr std::size_t kLineBytes = 300;
constexpr std::size_t kLinesPerRound = 100'000;
constexpr std::size_t kReadSize = 4096;

std::string makeLines() {
    std::string all;
    all.reserve(kLineBytes * kLinesPerRound);
    for (std::size_t i = 0; i < kLinesPerRound; ++i) {
        std::string line = R"({"type":"log","level":"info","event":"orb.bench.line","context":{"seq":")" +
                           std::to_string(i) + R"(","pad":")";
        line.append(kLineBytes - line.size() - 4, 'x');
        line += "\"}}\n";
        all += line;
    }
    return all;
}

const std::string& lines() {
    static const std::string all = makeLines();
    return all;
}

void sendAllOf(int fd, std::string_view bytes) {
    constexpr std::size_t kBatch = 64 * 1024;
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), std::min(bytes.size(), kBatch), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Counts to a target and wakes whoever waits for it.
class Countdown {
public:
    void add(std::size_t n) {
        if (count_.fetch_add(n, std::memory_order_relaxed) + n >= target_) {
            std::lock_guard lock(mutex_);
            reached_ = true;
            done_.notify_all();
        }
    }
    void arm(std::size_t target) {
        std::lock_guard lock(mutex_);
        count_ = 0;
        target_ = target;
        reached_ = false;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return reached_; });
    }

private:
    std::atomic<std::size_t> count_{0};
    std::size_t target_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    bool reached_ = false;
};

class CountingDelegate final : public IPCServerDelegate {
public:
    explicit CountingDelegate(Countdown& lines) : lines_(lines) {}
    void serverDidStart() override {}
    void serverDidStop() override {}
    void serverDidAcceptClient(int) override { accepted.store(true); }
    void server(IPCServer&, const std::string&, int) override { lines_.add(1); }
    std::atomic<bool> accepted{false};

private:
    Countdown& lines_;
};

// CPU time of every thread of this process, in seconds.
double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Besides the rates, the CPU time all threads spent per round: the work
// done, which a busy machine disturbs less than the elapsed time.
void setRates(benchmark::State& state, double cpuAtStart) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLinesPerRound));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines().size()));
    state.counters["process_cpu_ms"] =
        1e3 * (processCpuSeconds() - cpuAtStart) / static_cast<double>(state.iterations());
}

void BM_Ingest_ServerPath(benchmark::State& state) {
    auto previous = Log::setSink(std::make_shared<DropSink>());
    const std::string path = tempSocketPath();
    Countdown received;
    auto delegate = std::make_shared<CountingDelegate>(received);
    auto server = IPCServer::create(path);
    server->setDelegate(delegate);
    server->start();
    const int client = connectTo(path);
    while (!delegate->accepted.load()) std::this_thread::yield();

    const double cpuAtStart = processCpuSeconds();
    for (auto _ : state) {
        received.arm(kLinesPerRound);
        sendAllOf(client, lines());
        received.wait();
    }
    setRates(state, cpuAtStart);
    ::close(client);
    server->stop();
    removeSocketPath(path);
    Log::setSink(previous);
}

// A listener and one accepted connection, read by `loop` on its own thread.
template <class Loop>
void runComparisonLoop(benchmark::State& state, Loop loop) {
    const std::string path = tempSocketPath();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 5);
    const int client = connectTo(path);
    const int server = ::accept(listener, nullptr, nullptr);
    Countdown received;
    std::thread reader([&] { loop(server, received); });

    const double cpuAtStart = processCpuSeconds();
    for (auto _ : state) {
        received.arm(lines().size());
        sendAllOf(client, lines());
        received.wait();
    }
    setRates(state, cpuAtStart);
    ::close(client);
    reader.join();
    ::close(server);
    ::close(listener);
    removeSocketPath(path);
}

void BM_Ingest_BareHandOff(benchmark::State& state) {
    SerialExecutor executor("bench.executor");
    runComparisonLoop(state, [&executor](int fd, Countdown& bytes) {
        char buffer[kReadSize];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            executor.runAndWait([&] {
                benchmark::DoNotOptimize(buffer[0]);
                bytes.add(static_cast<std::size_t>(n));
            });
        }
    });
}

void BM_Ingest_RawSplit(benchmark::State& state) {
    runComparisonLoop(state, [](int fd, Countdown& bytes) {
        char buffer[kReadSize];
        std::size_t linesSeen = 0;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const char* p = buffer;
            const char* end = buffer + n;
            while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++linesSeen;
                p = static_cast<const char*>(lf) + 1;
            }
            benchmark::DoNotOptimize(linesSeen);
            bytes.add(static_cast<std::size_t>(n));
        }
    });
}

// --- one long line --------------------------------------------------------------

std::string asciiLine() { return std::string(1'000'000, 'a'); }

// 1,000,000 characters of mixed scripts: accented letters (some with
// combining marks), CJK, emoji with ZWJ and modifiers, flags, a lone CR.
std::string mixedLine() {
    const char* pieces[] = {"a", "\xC3\xA9", "e\xCC\x81", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                            "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
                            "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", " ", "\r"};
    std::string text;
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        const char* p = pieces[(i * 7 + i / 3) % 10];
        text += p;
    }
    return text;
}

std::size_t fullIcuCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    it->setText(&ut, status);
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    utext_close(&ut);
    return n;
}

void takeLongLine(benchmark::State& state, const std::string& text) {
    std::size_t count = 0;
    for (auto _ : state) {
        Utf8StreamDecoder decoder;
        ClientLineBuffer buffer;
        for (std::size_t at = 0; at < text.size(); at += kReadSize) {
            auto piece = decoder.decode(std::string_view(text).substr(at, kReadSize));
            count = buffer.append(*piece);
            benchmark::DoNotOptimize(buffer.extractNextMessage());
        }
    }
    if (count != 1'000'000) state.SkipWithError("wrong count");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void fullCount(benchmark::State& state, const std::string& text) {
    std::size_t count = 0;
    for (auto _ : state) benchmark::DoNotOptimize(count = fullIcuCount(text));
    if (count != 1'000'000) state.SkipWithError("wrong count");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LongLine_TakeAscii(benchmark::State& state) { takeLongLine(state, asciiLine()); }
void BM_LongLine_FullCountAscii(benchmark::State& state) { fullCount(state, asciiLine()); }
void BM_LongLine_TakeMixed(benchmark::State& state) { takeLongLine(state, mixedLine()); }
void BM_LongLine_FullCountMixed(benchmark::State& state) { fullCount(state, mixedLine()); }


// --- giant characters and the 64 MiB bound ------------------------------------------

// `start`, then `piece` until at least `bytes` are there.
std::string repeatedPiece(std::string start, const std::string& piece, std::size_t bytes) {
    std::string text = std::move(start);
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

const std::string& oneGiantCharacter() {
    static const std::string text = repeatedPiece("a", "\xCC\x81", 6u << 20);
    return text;
}

const std::string& largestAllowedCharacters() {
    static const std::string text = [] {
        const std::string one = repeatedPiece("\xC3\xA9", "\xCC\x81", 65536);  // 65,536 bytes
        return repeatedPiece("", one, 6u << 20);
    }();
    return text;
}

const std::string& pending64MiB() {
    static const std::string text = [] {
        const std::string one = repeatedPiece("a", "\xCC\x81", 81);  // 81 bytes
        std::string all = repeatedPiece("", one, (64u << 20) - one.size());
        all.append((64u << 20) - all.size() + 1, 'x');  // one byte over the bound
        return all;
    }();
    return text;
}

// Takes `text` in 4096-byte reads as the server does, until it is all taken
// or a bound of the buffer is broken (then `stopped`); gives the bytes taken.
std::size_t takeUntilBound(const std::string& text, std::size_t& characters, bool& stopped) {
    Utf8StreamDecoder decoder;
    ClientLineBuffer buffer;
    stopped = false;
    std::size_t at = 0;
    while (at < text.size()) {
        auto piece = decoder.decode(std::string_view(text).substr(at, kReadSize));
        at = std::min(text.size(), at + kReadSize);
        characters = buffer.append(*piece);
        if (characters > IPCServer::maxBufferChars || buffer.exceedsByteBounds()) {
            stopped = true;
            break;
        }
        benchmark::DoNotOptimize(buffer.extractNextMessage());
    }
    return at;
}

void takeBounded(benchmark::State& state, const std::string& text, bool expectStop) {
    std::size_t taken = 0, characters = 0;
    bool stopped = false;
    for (auto _ : state) benchmark::DoNotOptimize(taken = takeUntilBound(text, characters, stopped));
    if (stopped != expectStop) state.SkipWithError("the bound did not act as expected");
    state.counters["taken_KiB"] = static_cast<double>(taken) / 1024.0;
    state.counters["characters"] = static_cast<double>(characters);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * taken));
}

void countWhole(benchmark::State& state, const std::string& text) {
    std::size_t count = 0;
    for (auto _ : state) benchmark::DoNotOptimize(count = fullIcuCount(text));
    state.counters["characters"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Giant_TakeOneCharacter(benchmark::State& state) { takeBounded(state, oneGiantCharacter(), true); }
void BM_Giant_TakeLargestAllowed(benchmark::State& state) {
    takeBounded(state, largestAllowedCharacters(), false);
}
void BM_Giant_FullCount(benchmark::State& state) { countWhole(state, largestAllowedCharacters()); }
void BM_Pending64MiB_Take(benchmark::State& state) { takeBounded(state, pending64MiB(), true); }
void BM_Pending64MiB_FullCount(benchmark::State& state) { countWhole(state, pending64MiB()); }

BENCHMARK(BM_Ingest_ServerPath)->Name("Ingest/ServerPath")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Ingest_BareHandOff)->Name("Ingest/BareHandOff")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Ingest_RawSplit)->Name("Ingest/RawSplit")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_LongLine_TakeAscii)->Name("LongLine/TakeAscii")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_FullCountAscii)->Name("LongLine/FullCountAscii")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_TakeMixed)->Name("LongLine/TakeMixed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_FullCountMixed)->Name("LongLine/FullCountMixed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giant_TakeOneCharacter)->Name("Giant/TakeOneCharacter")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giant_TakeLargestAllowed)->Name("Giant/TakeLargestAllowed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giant_FullCount)->Name("Giant/FullCount")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pending64MiB_Take)->Name("Pending64MiB/Take")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pending64MiB_FullCount)->Name("Pending64MiB/FullCount")->Unit(benchmark::kMillisecond);

// Keeps every repetition's time per iteration. The summary compares medians
// and best runs: on a shared machine the best run is the least disturbed one.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            seconds[r.run_name.function_name].push_back(r.real_accumulated_time /
                                                         static_cast<double>(r.iterations));
            if (auto cpu = r.counters.find("process_cpu_ms"); cpu != r.counters.end())
                seconds[r.run_name.function_name + "#cpu"].push_back(cpu->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::optional<std::pair<double, double>> medianAndBest(const std::string& name) const {
        auto it = seconds.find(name);
        if (it == seconds.end() || it->second.empty()) return std::nullopt;
        auto v = it->second;
        std::sort(v.begin(), v.end());
        const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        return std::pair{median, v.front()};
    }
    std::map<std::string, std::vector<double>> seconds;
};

// `a` against `b`: as a share of b's rate, or as a multiple of b's time.
void printRatio(const SummaryReporter& r, const char* what, const std::string& a,
                const std::string& b, bool asRate, const char* goal) {
    const auto ta = r.medianAndBest(a), tb = r.medianAndBest(b);
    if (!ta || !tb) return;
    if (asRate) {
        std::printf("%-42s median %6.1f %%  best %6.1f %%   (goal %s)\n", what,
                    100.0 * tb->first / ta->first, 100.0 * tb->second / ta->second, goal);
    } else {
        std::printf("%-42s median %6.2f x  best %6.2f x   (goal %s)\n", what, ta->first / tb->first,
                    ta->second / tb->second, goal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions interleaved at random, so that a disturbance of the machine
    // does not fall on one benchmark alone.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=10";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printRatio(reporter, "server ingest / bare hand-off loop", "Ingest/ServerPath",
               "Ingest/BareHandOff", true, ">= 80 %");
    printRatio(reporter, "same, by CPU time of all threads", "Ingest/ServerPath#cpu",
               "Ingest/BareHandOff#cpu", true, ">= 80 %");
    printRatio(reporter, "server ingest / raw recv-and-split loop", "Ingest/ServerPath",
               "Ingest/RawSplit", true, "none");
    printRatio(reporter, "1 MB ASCII line / one full ICU count", "LongLine/TakeAscii",
               "LongLine/FullCountAscii", false, "< 3 x");
    printRatio(reporter, "1M-char mixed line / one full ICU count", "LongLine/TakeMixed",
               "LongLine/FullCountMixed", false, "< 3 x");
    printRatio(reporter, "6 MiB giant character / one full count", "Giant/TakeOneCharacter",
               "Giant/FullCount", false, "linear: stops at the bound");
    printRatio(reporter, "6 MiB of 64 KiB characters / one full count", "Giant/TakeLargestAllowed",
               "Giant/FullCount", false, "linear");
    printRatio(reporter, "64 MiB pending / one full count", "Pending64MiB/Take",
               "Pending64MiB/FullCount", false, "linear");
    benchmark::Shutdown();
    return 0;
}

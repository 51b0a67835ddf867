// Outbound delay of the socket server for a client that reads, with and
// without another client that never reads.
//
//  LiveClient/Alone        one client; each iteration broadcasts one 200-byte
//                          line and waits until that client has read it.
//  LiveClient/BesideStuck  the same, while a second client reads nothing: its
//                          socket is full before the first iteration and every
//                          broadcast adds to its queue (2 MB over the run,
//                          under the 4 MiB bound; the stall time-out is set
//                          out of reach so that it stays).
//
// Counters: p50_us, p99_us and max_us of the delay from the broadcast call
// to the line read by the live client.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IPCServer.h"
#include "ipc_bench_support.h"
#include "log/Log.h"

namespace {

using namespace orb;
using namespace orb::benchsupport;
using Clock = std::chrono::steady_clock;

constexpr int kIterations = 10'000;

class AcceptCounter final : public IPCServerDelegate {
public:
    void serverDidStart() override {}
    void serverDidStop() override {}
    void serverDidAcceptClient(int) override { accepted.fetch_add(1); }
    std::atomic<int> accepted{0};
};

std::string line200() {
    std::string line = R"({"type":"log","level":"info","message":"orb.bench.broadcast","context":{"pad":")";
    line.append(200 - line.size() - 4, 'x');
    return line + "\"}}\n";
}

// Reads until one LF has arrived (lines come one at a time here).
bool readOneLine(int fd, std::string& inbox) {
    char buffer[4096];
    for (;;) {
        if (auto lf = inbox.find('\n'); lf != std::string::npos) {
            inbox.erase(0, lf + 1);
            return true;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        inbox.append(buffer, static_cast<std::size_t>(n));
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void liveClientDelay(benchmark::State& state, bool withStuckClient) {
    auto previous = Log::setSink(std::make_shared<DropSink>());
    const std::string path = tempSocketPath();
    auto delegate = std::make_shared<AcceptCounter>();
    auto server = IPCServer::create(path, IPCServer::kDefaultHealthCheckInterval, /*sendTimeout=*/1e9);
    server->setDelegate(delegate);
    server->start();
    int stuck = -1;
    if (withStuckClient) {
        stuck = connectTo(path);
        while (delegate->accepted.load() < 1) std::this_thread::yield();
    }
    const int live = connectTo(path);
    while (delegate->accepted.load() < (withStuckClient ? 2 : 1)) std::this_thread::yield();
    const int stuckFd = withStuckClient ? server->registeredClients().front() : -1;
    const std::string line = line200();
    std::string inbox;
    if (withStuckClient) {
        // Fill the stuck client's socket; the live one takes its copies meanwhile.
        while (server->pendingOutputBytes(stuckFd) == 0) {
            server->broadcast(line);
            readOneLine(live, inbox);
        }
    }

    std::vector<double> delays;
    delays.reserve(kIterations);
    for (auto _ : state) {
        const auto start = Clock::now();
        server->broadcast(line);
        if (!readOneLine(live, inbox)) {
            state.SkipWithError("live client lost");
            break;
        }
        delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (withStuckClient && server->pendingOutputBytes(stuckFd) == 0)
        state.SkipWithError("the stuck client was removed or drained");
    if (!delays.empty()) {
        state.counters["p50_us"] = percentile(delays, 0.50);
        state.counters["p99_us"] = percentile(delays, 0.99);
        state.counters["max_us"] = percentile(delays, 1.0);
    }
    ::close(live);
    if (stuck >= 0) ::close(stuck);
    server->stop();
    removeSocketPath(path);
    Log::setSink(previous);
}

void BM_LiveClient_Alone(benchmark::State& state) { liveClientDelay(state, false); }
void BM_LiveClient_BesideStuck(benchmark::State& state) { liveClientDelay(state, true); }

BENCHMARK(BM_LiveClient_Alone)->Name("LiveClient/Alone")->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_LiveClient_BesideStuck)->Name("LiveClient/BesideStuck")->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();

// Bursts of state updates through the real production executable, on an Xvfb
// of its own and a private session bus (dbus-daemon), both started here. The
// orb listens on its fixed socket path, so run one of these at a time.
//
//  Burst/LayoutAlternating/N  N state updates whose layouts alternate
//                             (crescent, expanded, panel, ...) in one write,
//                             followed by a process-id message on the same
//                             connection; the time from the first byte sent
//                             until that message's event comes back: seconds
// Each figure is the median of five runs, after one warm-up burst. The summary
// prints the three figures and the ratio of 20,000 to 1,000
// (goal: 20,000 within 2 s, and within 25x the time of 1,000; linear is 20x).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_desktop_support.h"
#include "ipc_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using orb::bench::desktop;
using orb::benchsupport::sendAll;

constexpr const char* kSocketPath = "/tmp/tarvel-orb.sock";

int connectWithin(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, kSocketPath, sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Reads everything the orb sends on its own thread, so that the host keeps up
// with the orb's events however busy the machine is, and counts the answers
// to the process-id message.
class Listener {
public:
    explicit Listener(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }
    int answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // Waits until `count` answers have come; false when the connection ends
    // first or nothing comes for a minute.
    bool waitForAnswers(int count) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (answers_ >= count) return true;
            if (closed_) return false;
            const int before = lines_;
            if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return lines_ != before || closed_; }))
                return false;
        }
    }

private:
    void run() {
        std::string pending;
        std::vector<char> chunk(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            pending.append(chunk.data(), static_cast<std::size_t>(n));
            int lines = 0, answers = 0;
            std::size_t start = 0;
            for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
                ++lines;
                if (std::string_view(pending).substr(start, lf - start).find("orb.ipc.tauri_pid_registered") !=
                    std::string_view::npos)
                    ++answers;
            }
            pending.erase(0, start);
            std::lock_guard lock(mutex_);
            lines_ += lines;
            answers_ += answers;
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int lines_ = 0;
    int answers_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

std::string burst(int n) {
    static const char* const states[] = {"crescentIdle", "expandedReady", "panelNobodyCapturing"};
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += R"({"type":"state_update","state":")";
        out += states[i % 3];
        out += R"(","title":"Nobody is capturing","meetingId":"m-)" + std::to_string(i) + "\"}\n";
    }
    out += R"({"type":"pid","pid":)" + std::to_string(::getpid()) + "}\n";
    return out;
}

// One orb for the whole program, with a host connected.
struct Orb {
    pid_t pid = -1;
    int host = -1;
    std::unique_ptr<Listener> listener;
    Orb() {
        desktop();
        ::unlink(kSocketPath);
        pid = orb::bench::spawn({ORB_EXE_PRODUCTION});
        host = connectWithin(std::chrono::seconds(20));
        if (host < 0) return;
        listener = std::make_unique<Listener>(host);
        // Once through every layout, so that first-use costs (fonts, the first
        // paint of each view) are not part of the first figure.
        sendAll(host, burst(30));
        if (!listener->waitForAnswers(1)) listener.reset();
    }
    ~Orb() {
        listener.reset();
        if (host >= 0) ::close(host);
        orb::bench::end(pid);
    }
};

Orb& theOrb() {
    static Orb o;
    return o;
}

std::map<int, double> figures;  // N -> median seconds

void Burst_LayoutAlternating(benchmark::State& state) {
    Orb& orb = theOrb();
    if (!orb.listener) {
        state.SkipWithError("no orb to talk to");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const std::string bytes = burst(n);
    std::vector<double> seconds;
    for (auto _ : state) {
        const int answeredBefore = orb.listener->answers();
        const auto t0 = Clock::now();
        // The orb answers while it reads: write on a thread of its own.
        std::thread writer([&] { sendAll(orb.host, bytes); });
        const bool answered = orb.listener->waitForAnswers(answeredBefore + 1);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        writer.join();
        if (!answered) {
            state.SkipWithError("the barrier was not answered");
            return;
        }
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    std::sort(seconds.begin(), seconds.end());
    figures[n] = seconds[seconds.size() / 2];
    state.counters["seconds"] = figures[n];
    state.counters["updates_per_s"] = n / figures[n];
}
BENCHMARK(Burst_LayoutAlternating)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(20000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.count(1000) && figures.count(20000)) {
        double load[3] = {0, 0, 0};
        ::getloadavg(load, 3);
        std::printf("(load average %.1f on %ld processors while measuring)\n", load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("Burst: 1,000 in %.3f s, 4,000 in %.3f s, 20,000 in %.3f s; 20,000 / 1,000 = %.1fx"
                    " (goal: 20,000 within 2 s and within 25x)\n",
                    figures[1000], figures.count(4000) ? figures[4000] : 0.0, figures[20000],
                    figures[20000] / figures[1000]);
    }
    return 0;
}

// The orb's host link under load, through the real socket server and the
// real application delegate (and, for latency, the real orb controller on a
// main-thread loop of its own). The log sink drops every record (formatting
// still runs).
//
//  Dispatch/StateUpdates  state-update lines/s from the first byte sent until
//                         the last line's step has been posted to the main
//                         thread (here: a queue that counts posts and drops them).
//  Dispatch/DelegateOnly  the delegate alone, one line after another on the
//                         calling thread (no socket, no server).
//  Latency/OrbStateUpdate a host sends a state update and waits for the event
//                         the controller emits for it
//                         ("orb.ipc.state_update_received"): p50_us, p99_us
//  Latency/RawRoundTrip   the same line echoed on a bare Unix socket, in the
//                         same run: p50_us, p99_us
// The summary prints the latency ratios (goal: p50 within 8x, p99 within 20x).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "ipc/IPCServer.h"
#include "ipc_bench_support.h"
#include "log/Log.h"
#include "platform/AnimationTransaction.h"
#include "wire/IPCParsedLine.h"

namespace {

using namespace orb;
using Clock = std::chrono::steady_clock;
using benchsupport::sendAll;

// Each record still reaches this sink but is discarded; the setter's return value is kept by each
// benchmark and put back when it ends.
class DropSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

// Counts what is posted to it and drops it; wakes a waiter at a target count.
class CountingScheduler final : public Scheduler {
public:
    // The task is counted and then discarded, never run. The waiter is woken once the count
    // reaches the target set by expect(); until expect() is first called, the target is the
    // largest 64-bit value, so no post wakes anyone.
    void post(Task) override {
        std::lock_guard lock(mutex_);
        if (++posted_ >= target_) done_.notify_all();
    }
    // Timers are never scheduled here: the task is dropped and the returned pointer is null.
    std::shared_ptr<Timer> after(double, Task) override { return nullptr; }
    Date now() const override { return 0; }

    // Resets the count as well as the target. Call it before the traffic that should be counted
    // starts, or earlier posts would count towards this round.
    void expect(std::uint64_t count) {
        std::lock_guard lock(mutex_);
        posted_ = 0;
        target_ = count;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a target that was already reached before wait() was entered,
        // and it guards against spurious wake-ups.
        done_.wait(lock, [&] { return posted_ >= target_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t posted_ = 0;
    std::uint64_t target_ = ~0ull;
};

// A main thread of its own: posted tasks in order, one-shot timers.
class LoopScheduler final : public Scheduler {
    // valid is atomic because invalidate() may run on any thread, while the loop thread reads and
    // clears it.
    class LoopTimer final : public Timer {
    public:
        void invalidate() override { valid = false; }
        bool isValid() const override { return valid; }
        std::atomic<bool> valid{true};
    };
    struct Due {
        Clock::time_point at;
        std::uint64_t seq;
        std::shared_ptr<LoopTimer> timer;
        Task task;
        // With std::greater<> this makes the heap's top the earliest due time. Equal times fall
        // back to seq, so two timers due at the same instant fire in the order after() was called.
        bool operator>(const Due& o) const { return at != o.at ? at > o.at : seq > o.seq; }
    };

public:
    // thread_ is the last member, so the mutex, the queues and the flags are built before loop()
    // starts using them.
    LoopScheduler() : thread_([this] { loop(); }) {}
    // stopping_ is set under the lock so the loop sees it. The loop checks it before anything
    // else, so tasks and timers still queued at that point are dropped without running.
    ~LoopScheduler() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push(std::move(task));
        }
        wake_.notify_one();
    }
    std::shared_ptr<Timer> after(double seconds, Task task) override {
        auto timer = std::make_shared<LoopTimer>();
        {
            std::lock_guard lock(mutex_);
            // Negative delays are clamped to zero. For example, after(-1, t) is due at once and
            // waits only behind posted tasks.
            timers_.push(Due{Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(std::max(0.0, seconds))),
                             seq_++, timer, std::move(task)});
        }
        wake_.notify_one();
        return timer;
    }
    Date now() const override {
        // This is wall-clock seconds since the epoch, unlike the steady clock that decides when
        // timers fall due.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    // Runs `task` on the loop and waits for it.
    void runAndWait(Task task) {
        // The posted lambda captures task and done by reference; both live until the future is
        // ready. It must not be called from the loop thread itself, or it would wait on a task
        // queued behind itself.
        std::promise<void> done;
        post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    // Posted tasks always go before due timers. The lock is released while a task or timer runs,
    // so that code may call post() or after() without deadlocking.
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_) return;
            if (!posted_.empty()) {
                Task t = std::move(posted_.front());
                posted_.pop();
                lock.unlock();
                t();
                lock.lock();
                continue;
            }
            if (!timers_.empty() && timers_.top().at <= Clock::now()) {
                // The entry is copied rather than moved out, because a priority_queue only offers
                // a const top().
                Due d = timers_.top();
                timers_.pop();
                lock.unlock();
                // exchange(false) runs the task at most once, and not at all if invalidate() came
                // first.
                if (d.timer->valid.exchange(false)) d.task();
                lock.lock();
                continue;
            }
            if (timers_.empty()) {
                wake_.wait(lock);
            } else {
                // A new post or an earlier timer wakes the wait through notify_one. Otherwise it
                // sleeps until the earliest due time, then loops back to run that timer.
                wake_.wait_until(lock, timers_.top().at);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::queue<Task> posted_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> timers_;
    std::uint64_t seq_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

class LoopAnimator final : public Animator {
public:
    explicit LoopAnimator(std::shared_ptr<Scheduler> s) : scheduler_(std::move(s)) {}
    // The change runs inside an AnimationTransaction scope that closes before the completion is
    // queued. The completion fires on the loop after the curve's settle time. The timer handle is
    // thrown away, so the completion cannot be cancelled.
    void withAnimation(const AnimationCurve& animation, const std::function<void()>& change,
                       std::function<void()> completion) override {
        {
            AnimationTransaction::Scope scope(animation);
            change();
        }
        if (completion) scheduler_->after(animation.settleTime(), std::move(completion));
    }

private:
    std::shared_ptr<Scheduler> scheduler_;
};

class NoApplication final : public Application {
public:
    // Reports no bundle identifier and the benchmark's own pid. terminate() and endActivity() do
    // nothing; beginActivity() only builds the activity object.
    std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
    int processIdentifier() const override { return ::getpid(); }
    void terminate() override {}
    std::shared_ptr<ProcessActivity> beginActivity(unsigned long long o, std::string r) override {
        return std::make_shared<ProcessActivity>(o, std::move(r));
    }
    void endActivity(const std::shared_ptr<ProcessActivity>&) override {}
};

class NoRunningApplications final : public RunningApplications {
public:
    // Reports no running applications for any query, and the benchmark itself as the own process.
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(std::string_view) override { return {}; }
    int ownProcessIdentifier() const override { return ::getpid(); }
    std::optional<std::string> ownBundleIdentifier() const override { return std::nullopt; }
};

// Hands out the controller it was built with. It reports no window and no frame, and showing or
// ordering front does nothing.
class HeadlessWindowHost final : public OrbWindowHost {
public:
    explicit HeadlessWindowHost(std::shared_ptr<OrbController> c) : controller_(std::move(c)) {}
    std::shared_ptr<OrbController> orbController() const override { return controller_; }
    bool hasWindow() const override { return false; }
    void showWindow() override {}
    void orderFrontRegardless() override {}
    std::optional<Rect> windowFrame() const override { return std::nullopt; }

private:
    std::shared_ptr<OrbController> controller_;
};

// All of these lines go out in a single write in each iteration of Dispatch_StateUpdates.
constexpr std::size_t kLines = 100'000;

// A typical host update: a scheduled meeting panel with attendees.
std::string stateUpdateLine(std::size_t i) {
    // Each line ends in a newline. For example, i = 7 gives the title "Weekly sync 7" and
    // meetingId "m-7".
    return R"({"type":"state_update","state":"panelScheduledEngagementStart","title":"Weekly sync )" +
           std::to_string(i) +
           R"(","subtitle":"Room 4","startTime":"2026-12-16T12:00:00Z","meetingId":"m-)" + std::to_string(i) +
           R"(","attendees":[{"name":"Ada Lovelace","email":"ada@example.com"},{"name":"Alan Turing"}]})" "\n";
}

const std::string& allLines() {
    // Built once, on first use, and shared by every iteration. The benchmark calls it before its
    // timed loop, so building the roughly 100,000 lines is never timed.
    static const std::string all = [] {
        std::string s;
        for (std::size_t i = 0; i < kLines; ++i) s += stateUpdateLine(i);
        return s;
    }();
    return all;
}

// Only the main-thread scheduler and the application are filled in; every other dependency keeps
// its default.
std::shared_ptr<AppDelegate> makeCountingDelegate(const std::shared_ptr<CountingScheduler>& scheduler) {
    AppDelegate::Dependencies deps;
    deps.mainThread = scheduler;
    deps.application = std::make_shared<NoApplication>();
    return AppDelegate::create(std::move(deps));
}

// A fresh directory for a socket, removed with what it holds.
struct TempDir {
    std::string dir;
    TempDir() {
        char pattern[] = "/tmp/orb-bench-XXXXXX";
        // mkdtemp rewrites the X's in the pattern in place and creates the directory with mode
        // 0700.
        dir = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }
};

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Retries about once a millisecond, up to 1000 times, for a server that is not listening yet.
    // The descriptor is returned whether or not a connection was made.
    for (int i = 0; i < 1000 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fd;
}

// Reads lines from one socket.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Returns each line without its newline. Returns false once recv reports end or an error; a
    // trailing fragment without a newline is never returned.
    bool next(std::string& line) {
        for (;;) {
            if (auto lf = buffer_.find('\n', start_); lf != std::string::npos) {
                line.assign(buffer_, start_, lf - start_);
                start_ = lf + 1;
                // The consumed prefix is erased only once it passes 64 KiB, so the buffer stays
                // bounded without paying for an erase on every line.
                if (start_ > 65536) {
                    buffer_.erase(0, start_);
                    start_ = 0;
                }
                return true;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

void Dispatch_StateUpdates(benchmark::State& state) {
    auto previous = Log::setSink(std::make_shared<DropSink>());
    TempDir dir;
    const std::string path = dir.path("orb.sock");
    auto scheduler = std::make_shared<CountingScheduler>();
    auto delegate = makeCountingDelegate(scheduler);
    auto server = IPCServer::create(path);
    server->setDelegate(delegate);
    server->start();
    const std::string& lines = allLines();
    for (auto _ : state) {
        // One post per line: the controller step.
        scheduler->expect(kLines);
        const int client = connectTo(path);
        sendAll(client, lines);
        scheduler->wait();
        // Closing the client is kept out of the timed part.
        state.PauseTiming();
        ::close(client);
        state.ResumeTiming();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(lines.size()) * state.iterations());
    server->stop();
    Log::setSink(previous);
}
BENCHMARK(Dispatch_StateUpdates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void Dispatch_DelegateOnly(benchmark::State& state) {
    auto previous = Log::setSink(std::make_shared<DropSink>());
    auto scheduler = std::make_shared<CountingScheduler>();
    auto delegate = makeCountingDelegate(scheduler);
    // This server is never started; it exists only because serverDidReceiveLine takes a server
    // reference.
    auto server = IPCServer::create("/tmp/orb-bench-unused.sock");
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 1000; ++i) {
        lines.push_back(stateUpdateLine(i));
        // Strips the trailing newline, so each entry is one bare line.
        lines.back().pop_back();
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const IPCParsedLine parsed(lines[i++ % lines.size()]);
        delegate->serverDidReceiveLine(*server, parsed, 3);
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    Log::setSink(previous);
}
BENCHMARK(Dispatch_DelegateOnly)->UseRealTime();

constexpr int kSamples = 3000;
std::map<std::string, std::pair<double, double>> results;  // name -> p50, p99 (us)

void report(benchmark::State& state, const char* name, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    // Indices are taken after sorting. With kSamples = 3000 from the single iteration, p50 is
    // element 1500 and p99 is element 2970.
    const double p50 = us[us.size() / 2];
    const double p99 = us[static_cast<std::size_t>(static_cast<double>(us.size()) * 0.99)];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    results[name] = {p50, p99};
}

std::string updateLine(int i) {
    // Alternate between two states so that every update is a real transition.
    return std::string(R"({"type":"state_update","state":")") + (i % 2 ? "expandedReady" : "crescentIdle") +
           R"(","title":"Weekly sync","meetingId":"m-)" + std::to_string(i) + "\"}\n";
}

void Latency_OrbStateUpdate(benchmark::State& state) {
    auto previous = Log::setSink(std::make_shared<DropSink>());
    TempDir dir;
    const std::string path = dir.path("orb.sock");
    auto loop = std::make_shared<LoopScheduler>();
    auto animator = std::make_shared<LoopAnimator>(loop);
    AppDelegate::Dependencies deps;
    deps.mainThread = loop;
    deps.application = std::make_shared<NoApplication>();
    deps.runningApplications = std::make_shared<NoRunningApplications>();
    // The window controller's orb controller runs on the same loop and animator, so its steps and
    // animation completions happen on that thread.
    deps.makeWindowController = [loop, animator] {
        return std::make_shared<HeadlessWindowHost>(OrbController::create(loop, animator));
    };
    deps.makeServer = [path] { return IPCServer::create(path); };
    // Work that would leave the main thread runs inline on the caller instead.
    deps.runOffMainThread = [](std::function<void()> task) { task(); };
    auto delegate = AppDelegate::create(std::move(deps));
    loop->runAndWait([&] { delegate->applicationDidFinishLaunching(); });
    // Posted tasks run in FIFO order, so once this empty task has run, everything queued during
    // launch has run too.
    loop->runAndWait([] {});  // the hand-over to the controller

    const int client = connectTo(path);
    LineReader reader(client);
    std::string line;
    // Output up to the ready event is skipped, so it is never taken as the answer to the first
    // update.
    while (reader.next(line) && line.find("orb.ipc.ready_sent") == std::string::npos) {
    }
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kSamples; ++i) {
            const std::string update = updateLine(i);
            const auto t0 = Clock::now();
            sendAll(client, update);
            // Other event lines in between are skipped. If the connection ends, next() returns
            // false and the sample is still recorded.
            while (reader.next(line) && line.find("orb.ipc.state_update_received") == std::string::npos) {
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    report(state, "orb", us);
    ::close(client);
    // The server is stopped on the loop thread, the thread that started it.
    loop->runAndWait([&] { delegate->ipcServer()->stop(); });
    Log::setSink(previous);
}
BENCHMARK(Latency_OrbStateUpdate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Latency_RawRoundTrip(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir.path("raw.sock");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        LineReader reader(peer);
        std::string line;
        while (reader.next(line)) sendAll(peer, line + "\n");
        ::close(peer);
    });
    const int client = connectTo(path);
    LineReader reader(client);
    std::string line;
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kSamples; ++i) {
            const std::string update = updateLine(i);
            const auto t0 = Clock::now();
            sendAll(client, update);
            // The echo sends exactly one line back for each line sent, so one read completes a
            // round trip.
            reader.next(line);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    report(state, "raw", us);
    ::close(client);
    // The echo thread ends once closing the client makes its recv return 0.
    echo.join();
    ::close(listener);
}
BENCHMARK(Latency_RawRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios are printed only when both latency benchmarks ran; a benchmark filter can leave
    // one of them out.
    if (results.count("orb") && results.count("raw")) {
        const auto [op50, op99] = results["orb"];
        const auto [rp50, rp99] = results["raw"];
        std::printf("latency: orb p50 %.1f us, p99 %.1f us; raw p50 %.1f us, p99 %.1f us; "
                    "p50 %.1fx (goal <= 8x), p99 %.1fx (goal <= 20x)\n",
                    op50, op99, rp50, rp99, op50 / rp50, op99 / rp99);
    }
}

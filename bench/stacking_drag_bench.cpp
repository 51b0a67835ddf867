// What other programs' windows moving about cost the orb: its CPU (the whole
// process and the main thread, as a share of one core) and the main thread's
// wake-ups, while another program's window is moved at 60 Hz among 30 windows
// under openbox: a managed window (the window manager moves its frame), or an
// override-redirect one (it moves itself). Beside platform_idle_bench: the
// same platform layer, on a private Xvfb. The windows belong to a child
// process, so that their cost is not counted as the orb's.
//
// ORB_DRAG_SECONDS (default 10), ORB_DRAG_HZ (60) and ORB_DRAG_WINDOWS (30) change the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/X11TestServer.cpp"  // the tests' private X server, shared
#include "platform/linux/CompositorWatch.h"
#include "platform/linux/FloatingWindow.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtApplication.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/Screens.h"
#include "bench_window_support.h"

namespace {

using namespace orb;
using namespace orb::bench;

int setting(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The other program: `count` windows, the last on top; once they show, it
// moves the top one to and fro at `hz` for `seconds`, then exits.
[[noreturn]] void runWindows(bool overrideRedirect, int count, int hz, int seconds, int ready) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        const bool moving = i == count - 1;
        const std::uint32_t values[] = {screen->white_pixel, moving && overrideRedirect ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(40 + 30 * i), std::int16_t(40 + 20 * i),
                          400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    sync(c);
    // The window manager has framed and shown them.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sync(c);
    const char go = 1;
    if (::write(ready, &go, 1) != 1) ::_exit(1);
    const xcb_window_t moving = windows.back();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / hz);
    auto next = std::chrono::steady_clock::now();
    const auto end = next + std::chrono::seconds(seconds);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        const std::uint32_t xy[] = {std::uint32_t(600 + (step % 200) * 3), std::uint32_t(200 + (step % 100))};
        xcb_configure_window(c, moving, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
        xcb_flush(c);
        next += period;
        std::this_thread::sleep_until(next);
    }
    sync(c);
    xcb_disconnect(c);
    ::_exit(0);
}

void measure(benchmark::State& state, bool overrideRedirect) {
    const int seconds = setting("ORB_DRAG_SECONDS", 10);
    const int hz = setting("ORB_DRAG_HZ", 60);
    const int count = setting("ORB_DRAG_WINDOWS", 30);

    auto scheduler = std::make_shared<QtScheduler>();
    QtAnimator animator(scheduler);
    PaintedOrb orb(FloatingWindowSettings{Rect{{1856, 476}, {64, 128}}});
    FloatingWindowSettings tip;
    tip.level = kFloatingWindowLevelAbove;
    tip.ignoresMouseEvents = true;
    tip.alphaValue = 0;
    FloatingWindow tooltip(tip);
    auto screens = Screens::observeParametersChanged([] {});
    CompositorWatch::shared();
    orb.orderFrontRegardless();
    spin(1000);  // mapping, first paint, the shape

    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        // A program of its own (this one again): nothing of this one's threads in it.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const std::string args[] = {"--windows", overrideRedirect ? "1" : "0", std::to_string(count),
                                        std::to_string(hz), std::to_string(seconds), std::to_string(fds[1])};
            ::execl("/proc/self/exe", "stacking_drag_bench", args[0].c_str(), args[1].c_str(), args[2].c_str(),
                    args[3].c_str(), args[4].c_str(), args[5].c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Everything the orb does while the windows appear, before the moving starts.
        QSocketNotifier started(fds[0], QSocketNotifier::Read);
        QEventLoop waiting;
        QObject::connect(&started, &QSocketNotifier::activated, &waiting, &QEventLoop::quit);
        waiting.exec();
        char go = 0;
        if (::read(fds[0], &go, 1) != 1) go = 0;
        started.setEnabled(false);
        ::close(fds[0]);
        spin(200);

        int wakeups = 0;
        auto* dispatcher = QAbstractEventDispatcher::instance();
        auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
        const double cpu0 = threadCpuSeconds();
        const double proc0 = processCpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(counting);
        const double cpu = threadCpuSeconds() - cpu0;
        const double proc = processCpuSeconds() - proc0;
        int status = 0;
        ::waitpid(child, &status, 0);
        spin(300);  // the windows gone
        state.counters["seconds"] = seconds;
        state.counters["hz"] = hz;
        state.counters["windows"] = count;
        state.counters["wakeups"] = wakeups;
        state.counters["main_cpu_pct"] = cpu / seconds * 100;
        state.counters["process_cpu_pct"] = proc / seconds * 100;
        if (go != 1) state.SkipWithError("the windows did not start");
    }
}

void BM_ManagedWindowDragged(benchmark::State& state) { measure(state, false); }
void BM_OverrideRedirectWindowMoving(benchmark::State& state) { measure(state, true); }
BENCHMARK(BM_ManagedWindowDragged)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverrideRedirectWindowMoving)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--windows")
        runWindows(std::atoi(argv[2]) != 0, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    std::unique_ptr<orb::test::X11TestServer> server;
    try {
        server = std::make_unique<orb::test::X11TestServer>();
        server->exportDisplay();
        if (!server->startWindowManager()) throw std::runtime_error("openbox did not start");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stacking_drag_bench: needs Xvfb and openbox (%s)\n", e.what());
        return 0;
    }
    {
        int qtArgc = 1;
        orb::QtApplication app(qtArgc, argv, std::nullopt);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    server.reset();
    return 0;
}

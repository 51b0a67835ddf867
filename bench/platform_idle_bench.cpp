// The idle cost of the platform layer: main-thread wake-ups and CPU time over
// 10 s while nothing animates, with the orb window shown, the tooltip made,
// the screens and the compositor watched, the scheduler and the signal pipe
// in place. The goal is zero wake-ups from our code: the one wake-up counted
// is the measurement's own end. Runs on a private Xvfb (the real xcb
// platform), or offscreen when Xvfb is not installed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <memory>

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

void BM_IdleMainThread(benchmark::State& state) {
    const char* env = std::getenv("ORB_IDLE_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 10;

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
        state.counters["seconds"] = seconds;
        state.counters["wakeups"] = wakeups;
        state.counters["wakeups_ours"] = std::max(0, wakeups - 1);  // less the measurement's own end
        state.counters["main_cpu_ms"] = cpu * 1000;
        state.counters["process_cpu_ms"] = proc * 1000;
    }
}
BENCHMARK(BM_IdleMainThread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<orb::test::X11TestServer> server;
    try {
        server = std::make_unique<orb::test::X11TestServer>();
        server->exportDisplay();
    } catch (const std::exception&) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

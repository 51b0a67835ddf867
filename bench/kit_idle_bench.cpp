// The view kit at rest: main-thread wake-ups and CPU time over 10 s with
// twenty animated values that have stopped moving (goal: no wake-up at all).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <memory>
#include <vector>

#include "views/kit/Animated.h"
#include "views/kit/TimerFrameClock.h"

namespace {

using orb::AnimationCurve;
using orb::kit::Animated;
using orb::kit::TimerFrameClock;

// Counts every timer event and posted event the main thread handles.
class WakeUpCounter final : public QObject {
public:
    int wakeUps = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer || event->type() == QEvent::MetaCall) ++wakeUps;
        return false;
    }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_IdleTenSeconds(benchmark::State& state) {
    int argc = 1;
    char name[] = "kit_idle_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TimerFrameClock clock;
    std::vector<std::unique_ptr<Animated<double>>> values;
    for (int i = 0; i < 20; ++i) values.push_back(std::make_unique<Animated<double>>(0.0, &clock));
    // Move once and let it finish, so the clock has started and stopped.
    bool settled = false;
    values.front()->animate(1.0, AnimationCurve::linear(0.1), [&] { settled = true; });
    while (!settled) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    for (auto _ : state) {
        WakeUpCounter counter;
        app.installEventFilter(&counter);
        const double cpuBefore = cpuSeconds();
        QTimer end;  // the measurement's own timer: one wake-up, subtracted below
        end.setSingleShot(true);
        end.setTimerType(Qt::PreciseTimer);
        QObject::connect(&end, &QTimer::timeout, &app, &QCoreApplication::quit);
        end.start(10000);
        app.exec();
        app.removeEventFilter(&counter);
        state.counters["wake_ups"] = counter.wakeUps - 1;
        state.counters["cpu_ms"] = (cpuSeconds() - cpuBefore) * 1000;
        state.counters["timer_active"] = clock.timerActive();
    }
}
BENCHMARK(BM_IdleTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

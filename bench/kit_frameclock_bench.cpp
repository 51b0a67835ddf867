// One frame of the view kit's frame clock with 20 animated values moving.
#include <benchmark/benchmark.h>

#include <QColor>
#include <memory>
#include <vector>

#include "views/kit/Animated.h"
#include "views/kit/FrameClock.h"

namespace {

using orb::AnimationCurve;
using orb::kit::Animated;
using orb::kit::ManualFrameClock;

constexpr int kValues = 20;
constexpr double kFrame = 1.0 / 60;

// Timing curves repeated forever: the spinner's kind of motion.
void BM_TickTwentyLinearRepeating(benchmark::State& state) {
    ManualFrameClock clock;
    std::vector<std::unique_ptr<Animated<double>>> values;
    int changes = 0;
    for (int i = 0; i < kValues; ++i) {
        values.push_back(std::make_unique<Animated<double>>(0.0, &clock));
        values.back()->setOnChange([&] { ++changes; });
        values.back()->animate(360.0, AnimationCurve::linear(0.8 + i * 0.01).repeatForever(false));
    }
    for (auto _ : state) {
        clock.advance(kFrame);
        benchmark::DoNotOptimize(values.front()->value());
    }
    state.counters["values"] = kValues;
    benchmark::DoNotOptimize(changes);
}
BENCHMARK(BM_TickTwentyLinearRepeating);

// Springs that never settle (no damping): the state-change spring's kind of motion.
void BM_TickTwentySprings(benchmark::State& state) {
    ManualFrameClock clock;
    std::vector<std::unique_ptr<Animated<double>>> values;
    for (int i = 0; i < kValues; ++i) {
        values.push_back(std::make_unique<Animated<double>>(0.0, &clock));
        values.back()->animate(100.0 + i, AnimationCurve::spring(1, 300 + i, 0));
    }
    for (auto _ : state) {
        clock.advance(kFrame);
        benchmark::DoNotOptimize(values.front()->value());
    }
}
BENCHMARK(BM_TickTwentySprings);

// Colours: four components each, ease-in-out repeated (the hover colour's kind of motion).
void BM_TickTwentyColours(benchmark::State& state) {
    ManualFrameClock clock;
    std::vector<std::unique_ptr<Animated<QColor>>> values;
    for (int i = 0; i < kValues; ++i) {
        values.push_back(std::make_unique<Animated<QColor>>(QColor(137, 123, 211), &clock));
        values.back()->animate(QColor(114, 96, 212), AnimationCurve::easeInOut(0.12).repeatForever(false));
    }
    for (auto _ : state) {
        clock.advance(kFrame);
        benchmark::DoNotOptimize(values.front()->value());
    }
}
BENCHMARK(BM_TickTwentyColours);

// Retargeting one spring mid-flight (finds the new motion's settle time).
void BM_RetargetSpring(benchmark::State& state) {
    ManualFrameClock clock;
    Animated<double> value(0.0, &clock);
    const auto spring = AnimationCurve::spring(1, 300, 30);
    double target = 100;
    for (auto _ : state) {
        value.animate(target, spring);
        clock.advance(kFrame);
        target = -target;
    }
}
BENCHMARK(BM_RetargetSpring);

// A frame with nothing moving costs nothing: no subscriber, no frame.
void BM_IdleAdvance(benchmark::State& state) {
    ManualFrameClock clock;
    std::vector<std::unique_ptr<Animated<double>>> values;
    for (int i = 0; i < kValues; ++i) values.push_back(std::make_unique<Animated<double>>(1.0, &clock));
    for (auto _ : state) clock.advance(kFrame);
    state.counters["frames"] = static_cast<double>(clock.framesDelivered());
}
BENCHMARK(BM_IdleAdvance);

}  // namespace

BENCHMARK_MAIN();

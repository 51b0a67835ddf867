/*
 * Checks how `Animated` values move under a `ManualFrameClock` that the tests step by hand. It
 * covers each curve against values worked out independently, spring retargets that keep position
 * and velocity, and when completion callbacks run. It also covers animation transactions and when
 * the clock asks for frames, then the `AnimateOnChange` and `OnChange` helpers and the count of
 * settling animations. The fixture installs one clock through `FrameClock::Use`, and the tests
 * show that values built without a clock argument follow it. Tests that need their own timeline
 * pass a clock explicitly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/AnimationTransaction.h"
#include "model/OrbAnimation.h"
#include "views/kit/Animated.h"
#include "views/kit/FrameClock.h"

namespace orb::kit {
namespace {

class AnimatedTest : public ::testing::Test {
protected:
    // Constructed with 100.0; `use` is declared after it, so it is built after the clock and
    // destroyed before it.
    ManualFrameClock clock{100.0};
    FrameClock::Use use{clock};
};

// Each curve at known times: expected values from the curve definitions.
struct CurveCase {
    const char* name;
    AnimationCurve curve;
    double at;
    double expected;  // of a 0 -> 100 move
};

// The standard ease-in-out (0.42, 0) (0.58, 1) is symmetric: 0.5 at half time;
// at a quarter of the time x(s) = 0.25 gives s = 0.3308..., y = 0.1291...
double bezierY(double x1, double y1, double x2, double y2, double x) {
    // Bisection on s in [0, 1] for x(s) = x, assuming x grows with s, as it does with both x
    // control points in [0, 1]; 100 halvings pin s well beyond the test's tolerance, then y is
    // read at that s.
    double lo = 0, hi = 1;
    auto bx = [&](double s) { return 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s; };
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (bx(mid) < x ? lo : hi) = mid;
    }
    const double s = (lo + hi) / 2;
    return 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s;
}

// Critically damped spring m=1, k=100, c=20: x(t) = 1 - (1 + 10 t) e^{-10 t}.
double criticalSpring(double t) { return 1 - (1 + 10 * t) * std::exp(-10 * t); }

TEST_F(AnimatedTest, EachCurveAtKnownTimes) {
    // Times are in seconds: linear over 0.8 s at 0.2 s is 25, and the 2 s bezier at 0.5 s is at x
    // 0.25.
    const CurveCase cases[] = {
        {"linear quarter", AnimationCurve::linear(0.8), 0.2, 25},
        {"linear end", AnimationCurve::linear(0.8), 0.8, 100},
        {"ease-in-out half", AnimationCurve::easeInOut(0.12), 0.06, 50},
        {"ease-in-out quarter", AnimationCurve::easeInOut(1.0), 0.25, 100 * bezierY(0.42, 0, 0.58, 1, 0.25)},
        {"bezier", AnimationCurve::cubicBezier(0.2, 0.8, 0.4, 1.0, 2.0), 0.5,
         100 * bezierY(0.2, 0.8, 0.4, 1.0, 0.25)},
        {"critical spring", AnimationCurve::spring(1, 100, 20), 0.1, 100 * criticalSpring(0.1)},
        {"critical spring later", AnimationCurve::spring(1, 100, 20), 0.3, 100 * criticalSpring(0.3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A clock of its own per case, so every case starts at zero elapsed time and the fixture
        // clock is untouched.
        ManualFrameClock local(5.0);
        Animated<double> v(0.0, &local);
        v.animate(100.0, c.curve);
        local.advance(c.at);
        EXPECT_NEAR(v.value(), c.expected, 1e-3);
    }
}

TEST_F(AnimatedTest, UnderdampedSpringOvershootsThenSettles) {
    // m=1, k=100, c=10: beta 5, omega_d sqrt(75); the first peak at pi/omega_d.
    Animated<double> v(0.0);
    v.animate(1.0, AnimationCurve::spring(1, 100, 10));
    // About 0.3628 s, where the value peaks near 1.163.
    const double peak = std::numbers::pi / std::sqrt(75.0);
    clock.advance(peak);
    EXPECT_NEAR(v.value(), 1 + std::exp(-5 * peak), 1e-6);
    // After five more seconds the spring must have snapped exactly onto its target and stopped.
    clock.advance(5);
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    EXPECT_FALSE(v.isAnimating());
}

TEST_F(AnimatedTest, SpringRetargetKeepsPositionAndVelocity) {
    Animated<double> v(0.0);
    const auto spring = AnimationCurve::spring(1, 200, 15);
    v.animate(100.0, spring);
    clock.advance(0.1, 6);
    const double before2 = v.value();
    clock.advance(0.001);
    const double before = v.value();
    // Velocity by finite difference over the last millisecond before the retarget.
    const double velocityBefore = (before - before2) / 0.001;

    v.animate(-50.0, spring);  // mid-flight, towards the other side
    EXPECT_DOUBLE_EQ(v.value(), before);
    clock.advance(0.001);
    const double velocityAfter = (v.value() - before) / 0.001;
    // The new motion continues with the old velocity (only the spring's pull changed).
    EXPECT_NEAR(velocityAfter, velocityBefore, std::abs(velocityBefore) * 0.05 + 1);
    // Moving upward at over 100 units per second even though the new target lies below.
    EXPECT_GT(velocityAfter, 100);  // still heading up, away from the new target
    clock.advance(3);
    EXPECT_DOUBLE_EQ(v.value(), -50.0);
}

TEST_F(AnimatedTest, TimingCurveRetargetStartsFromShownValue) {
    Animated<double> v(0.0);
    v.animate(100.0, AnimationCurve::linear(1));
    clock.advance(0.5);
    v.animate(0.0, AnimationCurve::linear(1));
    // Halfway through, the value is 50; the new motion runs from 50 to 0 over one second, so 0.5 s
    // later it is 25.
    EXPECT_DOUBLE_EQ(v.value(), 50);
    clock.advance(0.5);
    EXPECT_NEAR(v.value(), 25, 1e-9);
}

TEST_F(AnimatedTest, RepeatForeverRestartsWithoutReversing) {
    Animated<double> angle(0.0);
    angle.animate(360.0, AnimationCurve::linear(0.8).repeatForever(false));
    // Elapsed 0.2, 0.6, 1.4 (one turn and 0.6), 1.7 (two turns and 0.1).
    const std::pair<double, double> expected[] = {{0.2, 90}, {0.4, 270}, {0.8, 270}, {0.3, 45}};
    for (const auto& [step, value] : expected) {
        clock.advance(step);
        EXPECT_NEAR(angle.value(), value, 1e-6);
    }
    // Repeating never ends, even 100 s later; only `setImmediately` stops it and releases the
    // clock.
    EXPECT_TRUE(angle.isAnimating());
    clock.advance(100);
    EXPECT_TRUE(angle.isAnimating());
    EXPECT_TRUE(clock.wantsFrames());
    angle.setImmediately(0);
    EXPECT_FALSE(clock.wantsFrames());
}

TEST_F(AnimatedTest, CompletionOnceAtLogicalCompletion) {
    const auto spring = AnimationCurve::spring(1, 100, 20);
    Animated<double> v(0.0);
    int done = 0;
    v.animate(10.0, spring, [&] { ++done; });
    // 0.99 of the settle time is not done yet; 1.01 is past it and fires once, and ten more
    // seconds fire nothing.
    clock.advance(spring.settleTime() * 0.99);
    EXPECT_EQ(done, 0);
    clock.advance(spring.settleTime() * 0.02);
    EXPECT_EQ(done, 1);
    clock.advance(10);
    EXPECT_EQ(done, 1);
}

TEST_F(AnimatedTest, RetargetKeepsEarlierCompletionAtItsOwnTime) {
    Animated<double> v(0.0);
    std::vector<int> order;
    v.animate(10.0, AnimationCurve::linear(1), [&] { order.push_back(1); });
    clock.advance(0.5);
    v.animate(20.0, AnimationCurve::linear(1), [&] { order.push_back(2); });
    // At 1.1 s only the first motion's own end at 1.0 has passed; the second ends at 1.5 s,
    // reached at 1.6.
    clock.advance(0.6);
    EXPECT_EQ(order, std::vector<int>{1});
    clock.advance(0.5);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(AnimatedTest, EarlierCompletionRunsEvenWhenALaterSpringRestsFirst) {
    Animated<double> v(0.0);
    int done = 0;
    v.animate(10.0, AnimationCurve::linear(1), [&] { ++done; });
    clock.advance(0.1);
    v.animate(20.0, AnimationCurve::spring(1, 2000, 120));  // rests within a few frames
    clock.advance(0.5, 30);
    EXPECT_FALSE(v.isAnimating());
    EXPECT_DOUBLE_EQ(v.value(), 20.0);
    EXPECT_EQ(done, 0);
    // Elapsed reaches 1.0 s here, the linear motion's own end, so its completion runs only now
    // although the value rested long before.
    clock.advance(0.4, 24);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(clock.wantsFrames());
}

TEST_F(AnimatedTest, SpringRetargetOfAPointKeepsBothComponents) {
    Animated<QPointF> p(QPointF(0, 0));
    const auto spring = AnimationCurve::spring(1, 170, 26);
    p.animate(QPointF(100, 50), spring);
    clock.advance(0.05);
    const QPointF mid = p.value();
    EXPECT_GT(mid.x(), 0);
    // A single progress scales both components of (100, 50), so y stays half of x.
    EXPECT_NEAR(mid.y(), mid.x() / 2, 1e-9);  // one progress for both components
    p.animate(QPointF(0, 0), spring);
    EXPECT_EQ(p.value(), mid);
    clock.advance(0.001);
    EXPECT_GT(p.value().x(), mid.x());  // still moving on with its velocity
    clock.advance(3, 180);
    EXPECT_EQ(p.value(), QPointF(0, 0));
}

TEST_F(AnimatedTest, SettingTheSameTargetAgainLeavesTheMotionAlone) {
    // A view rebuilt on every frame sets its target again and again.
    Animated<double> v(0.0);
    std::vector<int> done;
    v.animate(100.0, AnimationCurve::linear(1), [&] { done.push_back(1); });
    clock.advance(0.5);
    v.animate(100.0, AnimationCurve::linear(1), [&] { done.push_back(2); });
    EXPECT_DOUBLE_EQ(v.value(), 50);
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(v.value(), 75);  // still the first motion, not restarted
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(v.value(), 100);
    // Both callbacks run, in order, when the one unrestarted motion ends at 1.0 s.
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
    EXPECT_FALSE(clock.wantsFrames());
}

TEST_F(AnimatedTest, NoCurveJumpsAndCompletesAtOnce) {
    Animated<double> v(1.0);
    int done = 0, changes = 0;
    v.setOnChange([&] { ++changes; });
    // No transaction is open, so there is no curve: the value jumps, the completion runs at once
    // and `onChange` fires once.
    v.set(5.0, [&] { ++done; });  // outside any transaction
    EXPECT_DOUBLE_EQ(v.value(), 5.0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(clock.wantsFrames());
}

TEST_F(AnimatedTest, TakesTheCurveOfTheCurrentTransaction) {
    Animated<double> v(0.0);
    {
        AnimationTransaction::Scope scope(AnimationCurve::linear(2));
        v.set(100.0);
    }
    clock.advance(0.5);
    // The scope's two-second linear curve applies: 0.5 s in gives 25 of 100.
    EXPECT_NEAR(v.value(), 25, 1e-9);
    {
        // A scope with no curve makes the next set jump.
        AnimationTransaction::Scope disabled(std::nullopt);
        v.set(0.0);
    }
    EXPECT_DOUBLE_EQ(v.value(), 0);
}

TEST_F(AnimatedTest, FrameClockRunsOnlyWhileSomethingMoves) {
    Animated<double> a(0.0), b(0.0);
    EXPECT_FALSE(clock.wantsFrames());
    a.animate(1.0, AnimationCurve::linear(0.5));
    b.animate(1.0, AnimationCurve::linear(1.0));
    EXPECT_EQ(clock.subscriberCount(), 2u);
    // `a` ends at 0.5 s and unsubscribes; `b` ends at 1.0 s, so after 1.2 s nothing wants frames
    // and further advances deliver none.
    clock.advance(0.6);
    EXPECT_EQ(clock.subscriberCount(), 1u);
    clock.advance(0.6);
    EXPECT_FALSE(clock.wantsFrames());
    const auto frames = clock.framesDelivered();
    clock.advance(1);
    EXPECT_EQ(clock.framesDelivered(), frames);
}

TEST_F(AnimatedTest, ColoursMoveComponentWise) {
    Animated<QColor> c(QColor(0, 0, 0));
    c.animate(QColor(200, 100, 50), AnimationCurve::linear(1));
    clock.advance(0.5);
    // Halfway from black is (100, 50, 25); it is compared through `fromRgbF` in the same float
    // form.
    EXPECT_EQ(c.value(), QColor::fromRgbF(100 / 255.f, 50 / 255.f, 25 / 255.f));
}

TEST_F(AnimatedTest, DestroyedWhileMovingLeavesTheClockIdle) {
    {
        Animated<double> v(0.0);
        v.animate(1.0, AnimationCurve::linear(1));
        EXPECT_TRUE(clock.wantsFrames());
    }
    // Destroying the value unsubscribes it from the clock.
    EXPECT_FALSE(clock.wantsFrames());
    clock.advance(1);  // nothing left to call
}

TEST_F(AnimatedTest, AnimateOnChangeRunsOnlyOnChange) {
    Animated<double> scale(1.0);
    AnimateOnChange<bool> hover(false, AnimationCurve::easeInOut(0.12));
    // `update` with an unchanged value returns false and runs nothing; a change runs the body
    // under the 0.12 s ease-in-out, so the scale is at 1.025 halfway.
    EXPECT_FALSE(hover.update(false, [&] { scale.set(1.05); }));
    EXPECT_DOUBLE_EQ(scale.target(), 1.0);
    EXPECT_TRUE(hover.update(true, [&] { scale.set(1.05); }));
    EXPECT_TRUE(scale.isAnimating());
    clock.advance(0.06);
    EXPECT_NEAR(scale.value(), 1.025, 1e-9);
    clock.advance(0.06);
    EXPECT_DOUBLE_EQ(scale.value(), 1.05);
}

TEST_F(AnimatedTest, OnChangeReportsOldAndNew) {
    std::vector<std::pair<int, int>> seen;
    OnChange<int> watch(1, [&](int a, int b) { seen.emplace_back(a, b); });
    watch.update(1);
    watch.update(3);
    watch.update(3);
    watch.update(2);
    // The callback receives old and new values only when they differ: the repeats of 1 and 3
    // report nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 3}, {3, 2}}));
}

TEST_F(AnimatedTest, SettlingCountsValuesOnTheirWayToATargetNotEndlessOnes) {
    const int before = settlingAnimations();
    Animated<double> spring(0, &clock), forever(0, &clock), rhythm(0, &clock);
    rhythm.setRhythmic(true);
    spring.animate(10, OrbAnimation::stateTransitionSpring());
    forever.animate(360, AnimationCurve::linear(1).repeatForever(false));
    rhythm.animate(1, AnimationCurve::easeInOut(0.3));
    // Only the spring counts: neither the forever-repeating motion nor the rhythmic one adds to
    // `settlingAnimations`.
    EXPECT_EQ(settlingAnimations(), before + 1);
    // At most 120 frames at 60 Hz, two seconds, for the spring to rest.
    for (int i = 0; i < 120 && spring.isAnimating(); ++i) clock.advance(1.0 / 60);
    EXPECT_FALSE(spring.isAnimating());
    EXPECT_TRUE(forever.isAnimating());
    EXPECT_EQ(settlingAnimations(), before);
    {
        Animated<double> gone(0, &clock);
        gone.animate(5, AnimationCurve::linear(1));
        EXPECT_EQ(settlingAnimations(), before + 1);
    }
    EXPECT_EQ(settlingAnimations(), before);  // destroyed while moving
}

}  // namespace
}  // namespace orb::kit

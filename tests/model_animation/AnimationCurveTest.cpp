/*
 * Checks AnimationCurve, which maps elapsed seconds to progress that starts at 0 and heads to 1,
 * over its kinds: a damped spring in closed form, linear and cubic-Bézier timing curves, and a
 * repeat-forever wrapper. Spring values are checked against a Runge–Kutta integration of the same
 * motion. settleTime is checked as the last exit from a band around 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/AnimationCurve.h"
#include "model/OrbAnimation.h"

namespace orb {
namespace {

// The shared spring is one object, so both calls give the same address. Its fields are mass,
// stiffness, damping and initial velocity.
TEST(StateTransitionSpring, IsTheSharedSpringOfTheStateChange) {
    const AnimationCurve& spring = OrbAnimation::stateTransitionSpring();
    EXPECT_EQ(&spring, &OrbAnimation::stateTransitionSpring());
    ASSERT_EQ(spring.kind(), AnimationCurve::Kind::spring);
    EXPECT_EQ(spring.springParameters(), (AnimationCurve::Spring{1.0, 185.6, 24.0, 0.0}));
}

// The damping ratio is 24 / (2·√185.6) ≈ 0.88, so the spring is under-damped. The standard
// overshoot exp(−πζ/√(1−ζ²)) ≈ 0.0029 lies inside the bounds checked below.
TEST(StateTransitionSpring, OvershootsAboutAThirdOfAPercentAndSettlesWithinOnePercentBy036) {
    const AnimationCurve& spring = OrbAnimation::stateTransitionSpring();
    const double settle = spring.settleTime();
    EXPECT_GT(settle, 0.35);
    EXPECT_LT(settle, 0.36);
    // settle is the moment the rising curve reaches 1 − kSettleThreshold, since two milliseconds
    // earlier it is still under 0.99.
    EXPECT_NEAR(spring.value(settle), 1 - AnimationCurve::kSettleThreshold, 1e-6);
    EXPECT_LT(spring.value(settle - 0.002), 0.99);

    double peak = 0;
    for (double t = 0; t <= 3.0; t += 0.0005) {
        const double v = spring.value(t);
        peak = std::max(peak, v);
        if (t >= settle) {
            ASSERT_LE(std::abs(v - 1), 0.01) << "left the band at t=" << t;
        }
    }
    EXPECT_GT(peak - 1, 0.0025);
    EXPECT_LT(peak - 1, 0.0035);
    EXPECT_NEAR(spring.value(10), 1, 1e-9);
}

// The closed form against a numeric solution of the equation of motion.
TEST(SpringCurve, FollowsTheEquationOfMotionInEveryRegime) {
    // The regime follows from c² against 4mk: 20² = 400 = 4·1·100 for the critical rows, 40² =
    // 1600 > 400 for over-damped, and 24² = 576 < 742.4 for under-damped.
    const std::vector<AnimationCurve::Spring> springs = {
        {1.0, 185.6, 24.0, 0.0},    // under-damped
        {1.0, 100.0, 20.0, 0.0},    // critically damped
        {1.0, 100.0, 40.0, 0.0},    // over-damped
        {2.0, 300.0, 10.0, 3.0},    // under-damped, moving at the start
        {0.5, 50.0, 30.0, -2.0},    // over-damped, moving away at the start
        {1.0, 100.0, 20.0, 5.0},    // critical, moving at the start
    };
    for (const auto& p : springs) {
        const auto curve = AnimationCurve::spring(p.mass, p.stiffness, p.damping, p.initialVelocity);
        double x = 0, v = p.initialVelocity;
        const double h = 1e-5;
        auto accel = [&](double pos, double vel) {
            return (-p.stiffness * (pos - 1) - p.damping * vel) / p.mass;
        };
        // With steps of 1e-5 s, RK4's own error is far below the 1e-7 tolerance, so each
        // comparison, every 0.05 s, tests the closed form.
        for (int i = 1; i <= 100000; ++i) {  // one second, RK4
            const double k1x = v, k1v = accel(x, v);
            const double k2x = v + h / 2 * k1v, k2v = accel(x + h / 2 * k1x, v + h / 2 * k1v);
            const double k3x = v + h / 2 * k2v, k3v = accel(x + h / 2 * k2x, v + h / 2 * k2v);
            const double k4x = v + h * k3v, k4v = accel(x + h * k3x, v + h * k3v);
            x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
            if (i % 5000 == 0) {
                ASSERT_NEAR(curve.value(i * h), x, 1e-7)
                    << "k=" << p.stiffness << " c=" << p.damping << " t=" << i * h;
            }
        }
    }
}

// settleTime(threshold) lands where |value − 1| equals the threshold, and no sample over the next
// five seconds reaches it again. The lightly damped row, with ζ = 4 / (2·20) = 0.1, crosses the
// band many times first.
TEST(SpringCurve, SettleTimeIsTheLastExitFromTheBand) {
    const std::vector<AnimationCurve> springs = {
        AnimationCurve::spring(1, 100, 20),      AnimationCurve::spring(1, 100, 40),
        AnimationCurve::spring(1, 400, 4),       AnimationCurve::spring(1, 100, 20, 30),
        AnimationCurve::spring(0.5, 50, 30, -2),
    };
    for (const auto& curve : springs) {
        for (double threshold : {0.01, 0.001}) {
            const double settle = curve.settleTime(threshold);
            ASSERT_TRUE(std::isfinite(settle));
            EXPECT_NEAR(std::abs(curve.value(settle) - 1), threshold, 1e-7);
            for (double t = settle + 1e-4; t < settle + 5; t += 1e-3)
                ASSERT_LT(std::abs(curve.value(t) - 1), threshold) << "t=" << t;
        }
    }
}

// Zero mass jumps straight to 1 and zero stiffness settles at once, both with settle time 0. Zero
// damping never settles. At t = 0 and t = −1 the value is exactly 0.
TEST(SpringCurve, DegenerateSprings) {
    EXPECT_EQ(AnimationCurve::spring(0, 100, 10).settleTime(), 0);
    EXPECT_EQ(AnimationCurve::spring(0, 100, 10).value(0.01), 1);
    EXPECT_EQ(AnimationCurve::spring(1, 0, 10).settleTime(), 0);
    EXPECT_TRUE(std::isinf(AnimationCurve::spring(1, 100, 0).settleTime()));
    EXPECT_EQ(AnimationCurve::spring(1, 100, 10).value(0), 0);
    EXPECT_EQ(AnimationCurve::spring(1, 100, 10).value(-1), 0);
}

TEST(TimingCurves, ProgressAndSettleTime) {
    const auto linear = AnimationCurve::linear(0.05);
    EXPECT_EQ(linear.settleTime(), 0.05);
    EXPECT_DOUBLE_EQ(linear.value(0.025), 0.5);
    EXPECT_EQ(linear.value(0.06), 1);
    EXPECT_EQ(linear.value(0), 0);

    const auto ease = AnimationCurve::easeInOut(2);
    EXPECT_EQ(ease.settleTime(), 2);
    EXPECT_NEAR(ease.value(1), 0.5, 1e-9);
    EXPECT_LT(ease.value(0.5), 0.25);
    EXPECT_NEAR(ease.value(0.5) + ease.value(1.5), 1, 1e-9);  // symmetric
    // Known point of (0.42, 0, 0.58, 1): at s = 0.25, x = 0.274375 and y = 0.15625.
    EXPECT_NEAR(ease.value(2 * 0.274375), 0.15625, 1e-9);

    const auto straight = AnimationCurve::cubicBezier(1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, 1);
    for (double t = 0; t <= 1; t += 0.1) EXPECT_NEAR(straight.value(t), t, 1e-9);
    // Control points on the diagonal make a straight line. A y above 1 lets the value pass 1, so
    // the output is not clamped.
    const auto overshooting = AnimationCurve::cubicBezier(0.3, 1.5, 0.7, 1.5, 1);
    EXPECT_GT(overshooting.value(0.5), 1);
}

// With autoreverse every second cycle runs backward, so 1.25 s into a 1 s cycle gives 0.75.
// Without it the cycle restarts, giving 0.25. The flag takes part in equality.
TEST(TimingCurves, RepeatForeverNeverCompletesAndAutoreverses) {
    const auto pulse = AnimationCurve::linear(1).repeatForever(true);
    EXPECT_TRUE(std::isinf(pulse.settleTime()));
    EXPECT_DOUBLE_EQ(pulse.value(0.25), 0.25);
    EXPECT_DOUBLE_EQ(pulse.value(1.25), 0.75);
    EXPECT_DOUBLE_EQ(pulse.value(2.25), 0.25);
    const auto loop = AnimationCurve::linear(1).repeatForever(false);
    EXPECT_DOUBLE_EQ(loop.value(1.25), 0.25);
    EXPECT_EQ(loop.duration(), 1);
    EXPECT_NE(loop, pulse);
}

}  // namespace
}  // namespace orb

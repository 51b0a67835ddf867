/*
 * Checks QtAnimator against a ManualScheduler. withAnimation runs the change at once inside an
 * AnimationTransaction that carries the curve, and arms a completion timer only when a completion
 * is given and the curve settles. Nested calls stack their transactions, each closed when its
 * change returns. The completion is due at the duration for a timing curve and, for a spring, once
 * it stays within 1 % of its target.
 */
#include <gtest/gtest.h>

#include "support/ManualScheduler.h"
#include "model/OrbAnimation.h"
#include "platform/AnimationTransaction.h"
#include "platform/linux/QtAnimator.h"

namespace orb {
namespace {

class QtAnimatorTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Bound to the manual scheduler so completion times are checked by advancing it.
    QtAnimator animator{scheduler};
};

TEST_F(QtAnimatorTest, TheChangeRunsAtOnceInsideATransactionOfItsCurve) {
    const AnimationCurve curve = AnimationCurve::easeInOut(0.25);
    std::optional<AnimationCurve> seen;
    bool ran = false;
    animator.withAnimation(curve, [&] {
        ran = true;
        seen = AnimationTransaction::current();
    }, nullptr);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, curve);
    EXPECT_FALSE(AnimationTransaction::current().has_value()) << "the transaction closes with the change";
}

TEST_F(QtAnimatorTest, NestedChangesSeeTheInnermostCurve) {
    const AnimationCurve outer = AnimationCurve::linear(1);
    const AnimationCurve inner = AnimationCurve::linear(0.1);
    std::optional<AnimationCurve> inInner, afterInner;
    animator.withAnimation(outer, [&] {
        animator.withAnimation(inner, [&] { inInner = AnimationTransaction::current(); }, nullptr);
        afterInner = AnimationTransaction::current();
    }, nullptr);
    EXPECT_EQ(inInner, inner);
    EXPECT_EQ(afterInner, outer);
}

TEST_F(QtAnimatorTest, TheCompletionRunsOnceAtTheSettleTimeOfATimingCurve) {
    int completions = 0;
    // Advancing 0.149 s and then 0.001 s reaches exactly 0.15 s, where the completion runs; 10
    // more seconds show that it runs once.
    animator.withAnimation(AnimationCurve::linear(0.15), [] {}, [&] { ++completions; });
    scheduler->advance(0.149);
    EXPECT_EQ(completions, 0);
    scheduler->advance(0.001);
    EXPECT_EQ(completions, 1);
    scheduler->advance(10);
    EXPECT_EQ(completions, 1);
}

TEST_F(QtAnimatorTest, TheStateChangeSpringCompletesWhenItStaysWithinOnePercent) {
    // The state-change spring stays within 1 % of its target from about 0.36 s on.
    int completions = 0;
    animator.withAnimation(OrbAnimation::stateTransitionSpring(), [] {}, [&] { ++completions; });
    // 0.30 s is before the roughly 0.36 s settle time; another 0.15 s, 0.45 s in all, is past it.
    scheduler->advance(0.30);
    EXPECT_EQ(completions, 0);
    scheduler->advance(0.15);
    EXPECT_EQ(completions, 1);
}

TEST_F(QtAnimatorTest, ACurveRepeatingForeverNeverCompletes) {
    int completions = 0;
    animator.withAnimation(AnimationCurve::linear(0.5).repeatForever(false), [] {}, [&] { ++completions; });
    // Checked right after the call: no timer is armed at all, not even one set far ahead.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    scheduler->advance(3600);
    EXPECT_EQ(completions, 0);
}

TEST_F(QtAnimatorTest, NoCompletionArmsNothing) {
    animator.withAnimation(AnimationCurve::linear(0.5), [] {}, nullptr);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

}  // namespace
}  // namespace orb

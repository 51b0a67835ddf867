/*
 * Checks frame delivery. ManualFrameClock calls live subscribers with its time, and subscriptions
 * may be added or ended during a frame or outlive the clock. FrameClock::Use installs a clock as
 * current for a scope. TimerFrameClock reads its time from an injected function and runs its timer
 * only while at least one subscription exists, including one held by an Animated value.
 */
#include <gtest/gtest.h>


#include "views/kit/Animated.h"
#include "views/kit/FrameClock.h"
#include "views/kit/TimerFrameClock.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

TEST(FrameClock, DeliversFramesOnlyToLiveSubscriptions) {
    ManualFrameClock clock(10);
    std::vector<double> seen;
    auto sub = clock.subscribe([&](double t) { seen.push_back(t); });
    clock.advance(0.5);
    clock.advance(0.5);
    sub.reset();
    clock.advance(0.5);
    // The clock starts at 10, so the two delivered frames are 10.5 and 11.0. The third advance
    // comes after reset and reaches no one.
    EXPECT_EQ(seen, (std::vector<double>{10.5, 11.0}));
    // With its only subscription ended, the clock no longer asks for frames.
    EXPECT_FALSE(clock.wantsFrames());
}

TEST(FrameClock, SubscribersMayEndAndStartSubscriptionsDuringAFrame) {
    ManualFrameClock clock;
    FrameClock::Subscription a, b, c;
    int aCount = 0, bCount = 0, cCount = 0;
    a = clock.subscribe([&](double) {
        ++aCount;
        b.reset();  // b does not run in this frame
        if (!c.isActive()) c = clock.subscribe([&](double) { ++cCount; });
    });
    b = clock.subscribe([&](double) { ++bCount; });
    clock.advance(1);
    EXPECT_EQ(aCount, 1);
    EXPECT_EQ(bCount, 0);
    EXPECT_EQ(cCount, 0);  // added during the frame: from the next one
    clock.advance(1);
    EXPECT_EQ(cCount, 1);
}

TEST(FrameClock, SubscriptionOutlivingTheClockIsHarmless) {
    FrameClock::Subscription sub;
    {
        ManualFrameClock clock;
        sub = clock.subscribe([](double) {});
    }
    // The clock's destruction makes the subscription inactive, and calling reset afterwards must
    // still be allowed.
    EXPECT_FALSE(sub.isActive());
    sub.reset();
}

TEST(FrameClock, CurrentIsTheInstalledClock) {
    ManualFrameClock manual;
    {
        FrameClock::Use use(manual);
        EXPECT_EQ(&FrameClock::current(), &manual);
    }
    // When the Use object leaves scope, the manual clock is no longer current.
    EXPECT_NE(&FrameClock::current(), &manual);
}

TEST(TimerFrameClock, HasNoTimerWhileNothingSubscribes) {
    test::app();
    double fake = 42;
    // Time comes from the lambda, so the clock reports whatever fake holds.
    TimerFrameClock clock([&] { return fake; });
    EXPECT_FALSE(clock.timerActive());
    EXPECT_DOUBLE_EQ(clock.now(), 42);
    {
        auto sub = clock.subscribe([](double) {});
        EXPECT_TRUE(clock.timerActive());
    }
    EXPECT_FALSE(clock.timerActive());
}

TEST(TimerFrameClock, AnAnimatedValueStartsAndStopsTheTimer) {
    test::app();
    double fake = 0;
    TimerFrameClock clock([&] { return fake; });
    Animated<double> v(0.0, &clock);
    v.animate(1.0, AnimationCurve::linear(0.2));
    EXPECT_TRUE(clock.timerActive());
    // Without a frame delivered the value stays at its start; animate only subscribes.
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    v.setImmediately(1.0);
    // Jumping to the target ends the animation, and with it the last subscription, so the timer
    // stops.
    EXPECT_FALSE(clock.timerActive());
}

}  // namespace
}  // namespace orb::kit

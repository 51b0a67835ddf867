/*
 * Tests PeriodicTimeline driven by a ManualScheduler whose time moves only when the test advances
 * it. Ticks must fall at the start plus whole intervals and carry the scheduled time, not the time
 * they ran. A future start must wait for its time, and ticking must stop with the timeline, even
 * when the content destroys the timeline from inside its own tick. The fixture's record content
 * stores each tick as seconds after the scheduler's default epoch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/ManualScheduler.h"
#include "views/kit/PeriodicTimeline.h"

namespace orb::kit {
namespace {

class TimelineTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::vector<double> ticks;  // seconds after the epoch
    // The lambda captures this, so it must not outlive the fixture; each test's timeline is a
    // local that ends first.
    PeriodicTimeline::Content record() {
        return [this](Date t) { ticks.push_back(t - ManualScheduler::kDefaultEpoch); };
    }
};

TEST_F(TimelineTest, TicksFromItsStartEveryInterval) {
    scheduler->advance(0.3);  // built at 0.3: ticks at 0.3, 1.3, 2.3 ...
    PeriodicTimeline timeline(scheduler, scheduler->now(), 1.0, record());
    // A start at the current time ticks once during construction.
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_NEAR(ticks[0], 0.3, 1e-6);
    // After 0.999 s the time is 1.299, still short of the next tick; the further 0.001 reaches 1.3
    // exactly.
    scheduler->advance(0.999);
    EXPECT_EQ(ticks.size(), 1u);
    scheduler->advance(0.001);
    scheduler->advance(1.0);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_NEAR(ticks[1], 1.3, 1e-6);
    EXPECT_NEAR(ticks[2], 2.3, 1e-6);
    // currentTick is a Date, so the epoch is subtracted to compare with 2.3.
    EXPECT_NEAR(timeline.currentTick() - ManualScheduler::kDefaultEpoch, 2.3, 1e-6);
}

TEST_F(TimelineTest, HandsTheScheduledTimeNotTheTimeOfRunning) {
    PeriodicTimeline timeline(scheduler, scheduler->now(), 1.0, record());
    scheduler->advance(0.25);
    // Reaching 1.0 by way of a late step still reports the scheduled 1.0.
    scheduler->advanceTo(1.0);
    ASSERT_EQ(ticks.size(), 2u);
    // The check is exact, so the reported time must be the scheduled 1.0 and not a time read after
    // the jump.
    EXPECT_DOUBLE_EQ(ticks[1], 1.0);
}

TEST_F(TimelineTest, FutureStartWaitsForIt) {
    // With a start 2 s ahead, construction ticks nothing and the first tick comes at 2.0 after the
    // epoch.
    PeriodicTimeline timeline(scheduler, scheduler->now() + 2, 1.0, record());
    EXPECT_TRUE(ticks.empty());
    scheduler->advance(2);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_DOUBLE_EQ(ticks[0], 2.0);
}

TEST_F(TimelineTest, EndsWithItsOwner) {
    {
        PeriodicTimeline timeline(scheduler, scheduler->now(), 1.0, record());
    }
    scheduler->advance(5);
    // Only the tick from construction counts. No pending items shows that destroying the timeline
    // also withdrew its scheduled work.
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(TimelineTest, ContentMayEndItsOwnTimeline) {
    std::unique_ptr<PeriodicTimeline> timeline;
    int ticks = 0;
    // The local ticks hides the fixture's vector and counts calls; both it and timeline are
    // captured by reference.
    timeline = std::make_unique<PeriodicTimeline>(scheduler, scheduler->now(), 1.0, [&](Date) {
        if (++ticks == 2) timeline.reset();  // the view rebuilt from inside its own tick
    });
    scheduler->advance(1);
    // Advancing 1 s gives the second tick, whose content has reset the pointer. Afterwards no more
    // ticks and no pending work are expected.
    EXPECT_EQ(timeline, nullptr);
    scheduler->advance(3);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

}  // namespace
}  // namespace orb::kit

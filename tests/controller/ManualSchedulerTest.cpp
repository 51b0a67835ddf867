/*
 * Checks the test doubles that the controller tests rely on. ManualScheduler is a scheduler whose
 * clock moves only when the test advances it. TestAnimator runs animation changes at once and
 * their completions on that scheduler. after queues work at a delay from now, post queues work for
 * the next runPending or advance, and advance runs due work in time order, including work
 * scheduled while it runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/ManualScheduler.h"
#include "support/TestAnimator.h"

namespace orb {
namespace {

TEST(ManualScheduler, RunsDueWorkInTimeOrderAndFifoForEqualTimes) {
    ManualScheduler s;
    std::vector<std::string> ran;
    auto note = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    s.after(0.2, note("b@0.2"));
    s.after(0.1, note("a@0.1"));
    s.after(0.2, note("c@0.2"));
    s.post(note("posted"));
    EXPECT_TRUE(ran.empty());
    // runPending runs posted work only; timers wait for advance.
    s.runPending();
    EXPECT_EQ(ran, std::vector<std::string>{"posted"});
    s.advance(0.1);
    EXPECT_EQ(ran.back(), "a@0.1");
    s.advance(0.1);
    // b and c share a due time and run in the order they were scheduled.
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "a@0.1", "b@0.2", "c@0.2"}));
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(ManualScheduler, WorkSeesItsOwnDueTimeAndCanScheduleMore) {
    ManualScheduler s(1000.0);
    EXPECT_EQ(s.now(), 1000.0);
    std::vector<double> seen;
    // Running at 1.5 s, this work adds a post at 1.5, a timer due at 2.0 within the same advance
    // and one due at 6.5, which leaves a delay of 3.5 s from 3.0.
    s.after(1.5, [&] {
        seen.push_back(s.elapsed());
        s.post([&] { seen.push_back(s.elapsed()); });
        s.after(0.5, [&] { seen.push_back(s.elapsed()); });
        s.after(5, [&] { seen.push_back(s.elapsed()); });
    });
    s.advance(3);
    EXPECT_EQ(seen, (std::vector<double>{1.5, 1.5, 2.0}));
    EXPECT_EQ(s.now(), 1003.0);
    EXPECT_EQ(s.nextDelay(), 3.5);
}

TEST(ManualScheduler, InvalidatedTimersNeverRunAndFiredOnesAreNoLongerValid) {
    ManualScheduler s;
    int fired = 0;
    auto stopped = s.after(1, [&] { ++fired; });
    auto kept = s.after(1, [&] { ++fired; });
    stopped->invalidate();
    EXPECT_FALSE(stopped->isValid());
    EXPECT_TRUE(kept->isValid());
    s.advance(0.999);
    EXPECT_EQ(fired, 0);
    s.advance(0.001);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(kept->isValid());
    kept->invalidate();  // after firing: nothing
    s.advance(10);
    EXPECT_EQ(fired, 1);
}

TEST(ManualScheduler, StepsOfADelayAddUpExactly) {
    ManualScheduler s;
    bool fired = false;
    s.after(0.15, [&] { fired = true; });
    s.advance(0.05);
    s.advance(0.05);
    EXPECT_FALSE(fired);
    s.advance(0.05);
    EXPECT_TRUE(fired);
}

TEST(ManualScheduler, PostsFromOtherThreadsKeepEachThreadsOrder) {
    ManualScheduler s;
    std::vector<int> ran;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s, &ran, t] {
            // Each value encodes thread t and index i as t * 1000 + i, which stays unambiguous
            // because i stays below 1000.
            for (int i = 0; i < 500; ++i) s.post([&ran, t, i] { ran.push_back(t * 1000 + i); });
        });
    for (auto& t : threads) t.join();
    s.runPending();
    ASSERT_EQ(ran.size(), 2000u);
    std::vector<int> last(4, -1);
    for (int v : ran) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(TestAnimator, RunsTheChangeAtOnceAndTheCompletionAtTheSettleTime) {
    auto s = std::make_shared<ManualScheduler>();
    TestAnimator animator(s);
    std::vector<std::string> ran;
    animator.withAnimation(
        AnimationCurve::linear(0.3),
        [&] {
            // current() holds the curve only while the change runs and is cleared afterwards.
            ASSERT_TRUE(animator.current().has_value());
            EXPECT_EQ(*animator.current(), AnimationCurve::linear(0.3));
            ran.push_back("change");
        },
        [&] { ran.push_back("done@" + std::to_string(s->elapsed())); });
    EXPECT_EQ(ran, std::vector<std::string>{"change"});
    EXPECT_FALSE(animator.current().has_value());
    s->advance(0.299);
    EXPECT_EQ(ran.size(), 1u);
    s->advance(0.001);
    EXPECT_EQ(ran.back(), "done@" + std::to_string(0.3));
    ASSERT_EQ(animator.calls().size(), 1u);

    // A repeating animation never settles, so its completion never runs.
    animator.withAnimation(AnimationCurve::linear(1).repeatForever(), [] {}, [&] { ran.push_back("never"); });
    s->advance(100);
    EXPECT_NE(ran.back(), "never");
}

}  // namespace
}  // namespace orb

/*
 * Checks a timer thread's ordering, thread affinity, cancellation and teardown using only work
 * that is already due. Each test parks the thread with block(), queues posts and zero or negative
 * delays, and then lets it run with release(). drain() posts its task last, so that task runs only
 * after all earlier due work, and the recorded order can then be compared without races.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/TimerThread.h"

namespace orb {
namespace {

// Work that is due at once, so no test here waits for time to pass.
class TimerThreadTest : public ::testing::Test {
protected:
    // Holds the timer thread inside a task until release() is called.
    void block() {
        // The shared future is captured by value, so the parked task keeps the gate state alive.
        // Because the promise can be set only once, each test calls release() at most once.
        timers->post([gate = gate.get_future().share()] { gate.wait(); });
    }
    void release() { gate.set_value(); }
    // Waits until everything scheduled so far for now has run.
    void drain() {
        std::promise<void> done;
        // `done` is captured by reference; this works because drain() waits for the task before
        // returning.
        timers->post([&] { done.set_value(); });
        done.get_future().wait();
    }
    void record(int n) {
        // record() runs on the timer thread while the test thread reads the vectors after drain(),
        // so the lock guards both vectors.
        std::lock_guard lock(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }

    std::unique_ptr<TimerThread> timers = std::make_unique<TimerThread>("test.timers");
    std::promise<void> gate;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

TEST_F(TimerThreadTest, DueWorkRunsOnItsThreadInTheOrderScheduled) {
    block();
    timers->after(0, [&] { record(1); });
    timers->post([&] { record(2); });
    timers->after(-5, [&] { record(3); });  // not positive: at once
    timers->post([&] { record(4); });
    release();
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    // Every recorded id must differ from the test thread's, which shows the work ran on the timer
    // thread.
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(TimerThreadTest, AnInvalidatedTimerNeverRuns) {
    block();
    auto timer = timers->after(0, [&] { record(1); });
    timers->after(0, [&] { record(2); });
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    release();
    drain();
    EXPECT_EQ(order, std::vector<int>{2});
}

TEST_F(TimerThreadTest, AFiredTimerIsNoLongerValid) {
    auto timer = timers->after(0, [&] { record(1); });
    drain();
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_FALSE(timer->isValid());
    timer->invalidate();  // harmless
}

TEST_F(TimerThreadTest, AnyDelayIsInTheFuture) {
    for (double seconds : {3600.0, 1e12, 1e300, std::numeric_limits<double>::infinity()})
        timers->after(seconds, [&] { record(1); });
    drain();
    EXPECT_TRUE(order.empty());
}

TEST_F(TimerThreadTest, DestroyingItDropsWorkThatIsNotDue) {
    auto held = std::make_shared<int>(0);
    // `held` is captured by copy, so use_count is 2 while the pending task is stored. It drops
    // back to 1 once destroying the TimerThread frees the task without running it.
    timers->after(3600, [held] {});
    EXPECT_EQ(held.use_count(), 2);
    timers.reset();
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace orb

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/WaitClock.h"
#include "support/VirtualWaitClock.h"

namespace orb {
namespace {

using test::VirtualWaitClock;
using namespace std::chrono_literals;

// A ready() predicate that says when the waiter has first looked at it: from
// then on the waiter holds the clock's lock until it sleeps, so a notify() made
// after that can only find it asleep.
class WatchedFlag {
public:
    std::function<bool()> predicate() {
        return [this] {
            if (!seen_.exchange(true)) firstLook_.set_value();
            return set_.load();
        };
    }
    void awaitFirstLook() { firstLook_.get_future().wait(); }
    void set() { set_ = true; }

private:
    std::atomic<bool> set_{false};
    std::atomic<bool> seen_{false};
    std::promise<void> firstLook_;
};

TEST(VirtualWaitClock, SleepsMoveTimeAtOnceByExactlyTheirDuration) {
    VirtualWaitClock clock;
    EXPECT_EQ(clock.now(), WaitClock::Duration{0});
    for (int i = 0; i < 30; ++i) clock.sleepFor(100ms);
    EXPECT_EQ(clock.now(), WaitClock::Duration{3s});
    EXPECT_EQ(clock.seconds(), 3.0);
    clock.advance(250ms);
    EXPECT_EQ(clock.seconds(), 3.25);
}

TEST(VirtualWaitClock, AWaiterReadyOrPastItsDeadlineReturnsAtOnce) {
    VirtualWaitClock clock;
    EXPECT_TRUE(clock.waitUntil(1h, [] { return true; }));
    clock.advance(2s);
    EXPECT_FALSE(clock.waitUntil(2s, [] { return false; }));
    // Ready wins over a deadline already reached.
    EXPECT_TRUE(clock.waitUntil(1s, [] { return true; }));
    EXPECT_EQ(clock.seconds(), 2.0);  // waiting moves no time
    EXPECT_EQ(clock.deadlines(), (std::vector<double>{3600.0, 2.0, 1.0}));
}

TEST(VirtualWaitClock, AWaiterWakesWhenAnotherThreadsSleepsReachItsDeadline) {
    VirtualWaitClock clock;
    WatchedFlag never;
    std::atomic<bool> returned{false};
    std::optional<bool> result;
    std::thread waiter([&] {
        result = clock.waitUntil(3s, never.predicate());
        returned = true;
    });
    never.awaitFirstLook();
    for (int i = 0; i < 29; ++i) clock.sleepFor(100ms);
    // One sleep short of the deadline the waiter still waits; the last one wakes it.
    EXPECT_EQ(clock.seconds(), 2.9);
    EXPECT_FALSE(returned);
    clock.sleepFor(100ms);
    waiter.join();
    EXPECT_EQ(result, false);
    EXPECT_EQ(clock.seconds(), 3.0);
}

TEST(VirtualWaitClock, AWaiterWakesWhenNotifiedAfterItBecameReady) {
    VirtualWaitClock clock;
    WatchedFlag done;
    std::optional<bool> result;
    std::thread waiter([&] { result = clock.waitUntil(3s, done.predicate()); });
    done.awaitFirstLook();
    done.set();
    clock.notify();
    waiter.join();
    EXPECT_EQ(result, true);
    EXPECT_EQ(clock.seconds(), 0.0);
}

TEST(VirtualWaitClock, RealSleepsCountOnlyTheirNominalDuration) {
    VirtualWaitClock clock(VirtualWaitClock::Sleeps::real);
    for (int i = 0; i < 3; ++i) clock.sleepFor(1ms);
    EXPECT_EQ(clock.now(), WaitClock::Duration{3ms});
    EXPECT_FALSE(clock.waitUntil(3ms, [] { return false; }));
}

TEST(SteadyWaitClock, IsOneClockForTheProcess) {
    EXPECT_EQ(&WaitClock::steady(), &WaitClock::steady());
}

TEST(SteadyWaitClock, AWaiterReadyOrPastItsDeadlineReturnsAtOnce) {
    WaitClock& clock = WaitClock::steady();
    // A waiter that ignored ready() would sit out the hour.
    EXPECT_TRUE(clock.waitUntil(clock.now() + 1h, [] { return true; }));
    EXPECT_FALSE(clock.waitUntil(clock.now(), [] { return false; }));
    EXPECT_FALSE(clock.waitUntil(clock.now() - 1s, [] { return false; }));
}

TEST(SteadyWaitClock, AWaiterWakesWhenNotifiedAfterItBecameReady) {
    WaitClock& clock = WaitClock::steady();
    WatchedFlag done;
    std::optional<bool> result;
    // Without the wake-up the waiter would sit out the hour.
    const WaitClock::Duration deadline = clock.now() + 1h;
    std::thread waiter([&] { result = clock.waitUntil(deadline, done.predicate()); });
    done.awaitFirstLook();
    done.set();
    clock.notify();
    waiter.join();
    EXPECT_EQ(result, true);
}

}  // namespace
}  // namespace orb

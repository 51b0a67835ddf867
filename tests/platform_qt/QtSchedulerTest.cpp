#include <gtest/gtest.h>

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <string>
#include <string_view>

#include <chrono>
#include <ctime>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "QtTestApp.h"
#include "platform/linux/QtScheduler.h"

namespace orb {
namespace {

using test::qtApp;
using test::spinUntil;

class QtSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
};

TEST_F(QtSchedulerTest, PostedTasksRunOnTheMainThreadInPostingOrder) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) scheduler->post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    EXPECT_TRUE(order.empty()) << "post never runs the task before it returns";
    ASSERT_TRUE(spinUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(QtSchedulerTest, PostsFromAnotherThreadKeepTheirOrderAmongPostsFromTheMainThread) {
    std::vector<std::string> order;
    std::thread::id mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    auto record = [&](std::string s) {
        return [&, s] {
            allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            order.push_back(s);
        };
    };
    scheduler->post(record("main 1"));
    std::thread worker([&] {
        for (int i = 1; i <= 100; ++i) scheduler->post(record("worker " + std::to_string(i)));
    });
    worker.join();
    scheduler->post(record("main 2"));
    ASSERT_TRUE(spinUntil([&] { return order.size() == 102; }));
    EXPECT_EQ(order.front(), "main 1");
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], "worker " + std::to_string(i));
    EXPECT_EQ(order.back(), "main 2");
    EXPECT_TRUE(allOnMain);
}

TEST_F(QtSchedulerTest, AfterRunsOnceAndThenIsNoLongerValid) {
    int runs = 0;
    auto timer = scheduler->after(0.001, [&] { ++runs; });
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(spinUntil([&] { return runs > 0; }));
    EXPECT_FALSE(timer->isValid());
    // Let anything left over run: still once.
    bool drained = false;
    scheduler->post([&] { drained = true; });
    ASSERT_TRUE(spinUntil([&] { return drained; }));
    EXPECT_EQ(runs, 1);
    timer->invalidate();  // after firing: nothing happens
    EXPECT_FALSE(timer->isValid());
}

TEST_F(QtSchedulerTest, AnInvalidatedTimerNeverRuns) {
    bool ran = false;
    bool later = false;
    auto timer = scheduler->after(0.0, [&] { ran = true; });
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    scheduler->after(0.005, [&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_FALSE(ran);
}

TEST_F(QtSchedulerTest, TheHandleIsNotNeededForTheTimerToFire) {
    bool ran = false;
    scheduler->after(0.0, [&] { ran = true; });  // handle dropped at once
    ASSERT_TRUE(spinUntil([&] { return ran; }));
}

TEST_F(QtSchedulerTest, AnEarlierTimerFiresBeforeALaterOne) {
    std::vector<int> order;
    // Armed first, due later, as long as this thread is not held up for most
    // of the difference between the two calls; the clock says whether it was.
    const auto armingStarted = std::chrono::steady_clock::now();
    scheduler->after(0.25, [&] { order.push_back(2); });
    scheduler->after(0.001, [&] { order.push_back(1); });
    const bool secondIsDueFirst = std::chrono::steady_clock::now() - armingStarted < std::chrono::milliseconds(200);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    if (secondIsDueFirst) {
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    } else {
        EXPECT_EQ(std::multiset<int>(order.begin(), order.end()), (std::multiset<int>{1, 2}));
    }
}

TEST_F(QtSchedulerTest, ALongDelayIsNotCutShort) {
    // 30 days: more milliseconds than a QTimer's int holds. Truncated, it
    // would fire at once or at some wrapped-around moment.
    bool longFired = false;
    bool shortFired = false;
    auto longTimer = scheduler->after(30.0 * 24 * 3600, [&] { longFired = true; });
    scheduler->after(0.02, [&] { shortFired = true; });
    ASSERT_TRUE(spinUntil([&] { return shortFired; }));
    EXPECT_FALSE(longFired);
    EXPECT_TRUE(longTimer->isValid());
    longTimer->invalidate();
}

struct StepCase {
    double seconds;
    std::vector<std::int64_t> chain;  // the intervals armed, in order
};

TEST(QtSchedulerSteps, DelaysAreArmedAsWholeMillisecondsNeverEarlyAndSplitAtTheIntLimit) {
    constexpr std::int64_t kMax = 2147483647;  // INT_MAX milliseconds, about 24.8 days
    const std::int64_t thirtyDays = 30LL * 24 * 3600 * 1000;
    const StepCase cases[] = {
        {0.0, {0}},
        {-1.0, {0}},
        {std::nan(""), {0}},
        {0.0001, {1}},  // rounded up: a timer never fires early
        {0.25, {250}},
        {1.0015, {1002}},
        {2147483.647, {kMax}},
        {30.0 * 24 * 3600, {kMax, thirtyDays - kMax}},
        {60.0 * 24 * 3600, {kMax, kMax, 2 * thirtyDays - 2 * kMax}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> chain;
        auto step = QtScheduler::firstStep(c.seconds);
        chain.push_back(step.milliseconds);
        while (step.remainingMs > 0) {
            step = QtScheduler::nextStep(step.remainingMs);
            chain.push_back(step.milliseconds);
        }
        EXPECT_EQ(chain, c.chain) << c.seconds << " s";
    }
}

TEST(QtSchedulerSteps, AnInfiniteDelayNeverArmsAShortInterval) {
    const auto step = QtScheduler::firstStep(std::numeric_limits<double>::infinity());
    EXPECT_EQ(step.milliseconds, QtScheduler::kLongestStepMs);
    EXPECT_GT(step.remainingMs, 1'000'000'000'000LL);
}

TEST_F(QtSchedulerTest, NowIsTheWallClockInSecondsSince1970) {
    // std::time reads a coarse clock that can lag a precise reading across a
    // second boundary; compare against the precise wall clock itself.
    const auto wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double before = wallClock();
    const double now = scheduler->now();
    const double after = wallClock();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(QtSchedulerTest, WorkPostedToADestroyedSchedulerIsDroppedSafely) {
    bool ran = false;
    {
        QtScheduler shortLived;
        shortLived.post([&] { ran = true; });
        shortLived.after(0.0, [&] { ran = true; });
    }
    bool done = false;
    scheduler->after(0.005, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(ran);
}


// A queue of posted work runs in slices measured by an injected clock, so
// that the loop runs its other events (signals, timers, painting) between them.
class QtSchedulerSliceTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }
    double seconds = 0;
    // Every reading of the clock is one millisecond later.
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>([this] { return seconds += 0.001; });
};

TEST_F(QtSchedulerSliceTest, ALongQueueLetsOtherEventsOfTheLoopRunBetweenSlices) {
    QObject other;
    std::vector<std::string> order;
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i) {
        scheduler->post([&, i] {
            order.push_back(std::to_string(i));
            if (i == 0) QMetaObject::invokeMethod(&other, [&] { order.push_back("other"); }, Qt::QueuedConnection);
        });
    }
    ASSERT_TRUE(spinUntil([&] { return order.size() == kTasks + 1; }));
    const auto at = std::find(order.begin(), order.end(), "other") - order.begin();
    // After the first slice, long before the end of the queue.
    EXPECT_GT(at, 1);
    EXPECT_LT(at, kTasks / 2);
    order.erase(order.begin() + at);
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST_F(QtSchedulerSliceTest, WorkPostedAheadRunsBeforeThePostedWorkNotYetStarted) {
    // Views of literals: GCC 12 warns falsely on strings built from them in these lambdas.
    std::vector<std::string_view> order;
    scheduler->post([&] {
        order.push_back("a");
        scheduler->postAhead([&] { order.push_back("ahead from a"); });
    });
    scheduler->post([&] { order.push_back("b"); });
    scheduler->postAhead([&] { order.push_back("ahead"); });
    std::thread worker([&] { scheduler->postAhead([&] { order.push_back("ahead from a worker"); }); });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string_view>{"ahead from a worker", "ahead", "a", "ahead from a", "b"}));
}

}  // namespace
}  // namespace orb

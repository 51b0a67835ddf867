#pragma once
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Scheduler.h"

namespace orb {

// The Scheduler on the Qt event loop of the thread that made it (the main
// thread). post() queues the task for that thread, so tasks run in the order
// they were posted, from whichever thread. Queued tasks run in slices of at
// most kSliceSeconds (a frame), each one event of the loop: however long the queue, the
// loop gets to signals, timers, input and painting between two slices. after() arms a one-shot
// precise QTimer; delays longer than a QTimer can hold are run as a chain of
// shorter ones, never cut short. Nothing runs and nothing wakes the loop while
// no task is queued and no timer is armed.
class QtScheduler final : public Scheduler {
public:
    // `monotonic` (seconds) measures the slices; by default the steady clock.
    explicit QtScheduler(std::function<double()> monotonic = {});
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    void post(Task task) override;
    void postAhead(Task task) override;
    std::shared_ptr<Timer> after(double seconds, Task task) override;
    Date now() const override;

    // The longest single QTimer interval used, in milliseconds.
    static constexpr std::int64_t kLongestStepMs = 0x7fffffff;
    // The first interval to arm for a delay, in whole milliseconds (rounded up so
    // a timer never fires early), and what remains after it.
    struct Step {
        std::int64_t milliseconds;
        std::int64_t remainingMs;
    };
    static Step firstStep(double seconds);
    static Step nextStep(std::int64_t remainingMs);

    static constexpr double kSliceSeconds = 0.016;

private:
    class QtTimer;
    // Queues a task at the back (or the front) and posts a slice if none is pending.
    void enqueue(Task task, bool ahead);
    void runSlice();

    std::function<double()> monotonic_;
    std::mutex mutex_;
    std::deque<Task> queue_;    // guarded by mutex_
    bool slicePosted_ = false;  // guarded by mutex_
    // Lives on the main thread; posted work and armed timers die with it. Set once,
    // so other threads may read it while the scheduler lives.
    QObject* const context_;
};

}  // namespace orb

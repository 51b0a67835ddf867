#pragma once
#include <QObject>
#include <cstdint>
#include <memory>

#include "platform/Scheduler.h"

namespace orb {

// The Scheduler on the Qt event loop of the thread that made it (the main
// thread). post() queues the task as an event to that thread, so tasks run in
// the order they were posted, from whichever thread. after() arms a one-shot
// precise QTimer; delays longer than a QTimer can hold are run as a chain of
// shorter ones, never cut short. Nothing runs and nothing wakes the loop while
// no task is queued and no timer is armed.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    void post(Task task) override;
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

private:
    class QtTimer;
    // Lives on the main thread; posted work and armed timers die with it. Set once,
    // so other threads may read it while the scheduler lives.
    QObject* const context_;
};

}  // namespace orb

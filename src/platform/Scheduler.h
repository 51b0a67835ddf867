#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "model/Time.h"

namespace orb {

// A one-shot timer armed through a Scheduler. The scheduler keeps the pending
// work; this handle can only stop it.
class Timer {
public:
    virtual ~Timer() = default;
    // The work will not run. Invalidating a timer that has fired, or twice, does nothing.
    virtual void invalidate() = 0;
    // True until the timer has fired or has been invalidated.
    virtual bool isValid() const = 0;
};

// The main thread's queue.
class Scheduler {
public:
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    // Runs the task on the main thread, after the work already posted. Any thread.
    virtual void post(Task task) = 0;

    // Runs the task on the main thread before the posted work that has not
    // started yet; for what must not wait behind a backlog (the end of the
    // process). Any thread. A queue that cannot reorder posts it.
    virtual void postAhead(Task task) { post(std::move(task)); }

    // Runs the task once on the main thread, `seconds` from now (at once when
    // not positive), unless the returned timer is invalidated first. Main thread.
    virtual std::shared_ptr<Timer> after(double seconds, Task task) = 0;

    // Wall-clock time: seconds since 1970.
    virtual Date now() const = 0;
};

}  // namespace orb

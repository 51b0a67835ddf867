/*
 * Runs a handler on its own thread on a fixed schedule until cancelled. The thread sleeps on a
 * condition variable until the next due time. cancel() (also run by the destructor) sets the
 * shared flag under the mutex, wakes the thread and joins it. The thread holds its own reference
 * to the state, so it stays valid if the timer is destroyed from inside the handler.
 */
#include "ipc/RepeatingTimer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ipc/ThreadLabel.h"

namespace orb {

struct RepeatingTimer::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

RepeatingTimer::RepeatingTimer(std::string label, double intervalSeconds,
                               std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    thread_ = std::thread([state = state_, label = std::move(label), interval,
                           handler = std::move(handler)] {
        nameCurrentThread(label);
        auto due = Clock::now() + interval;
        for (;;) {
            {
                std::unique_lock lock(state->mutex);
                if (state->wake.wait_until(lock, due, [&] { return state->cancelled; })) return;
            }
            handler();
            // Adding to the old due time keeps the schedule fixed: with a 1 s interval and a 0.3 s
            // handler, calls still come 1 s, 2 s and 3 s after construction.
            due += interval;
            // After a long stall (a suspended machine) fire once, not once per missed period.
            const auto now = Clock::now();
            if (due <= now) due = now + interval;
        }
    });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->wake.notify_one();
    joinUnlessCurrent(thread_);
}

}  // namespace orb

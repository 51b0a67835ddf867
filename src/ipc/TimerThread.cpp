/*
 * Runs one-shot tasks on a background thread at due times on the steady clock. after() stores each
 * task, with the timer it returns, in a map ordered by due time and sequence number, and wakes the
 * thread. The thread sleeps until the earliest item is due, takes it out, and runs it outside the
 * lock only if its timer is still valid. Invalidating a timer therefore skips its task but leaves
 * it queued until due.
 */
#include "ipc/TimerThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "ipc/ThreadLabel.h"

namespace orb {

namespace {

using Clock = std::chrono::steady_clock;

class ThreadTimer final : public Timer {
public:
    void invalidate() override { valid_.store(false); }
    bool isValid() const override { return valid_.load(); }
    // True for the one caller that takes the timer from valid to fired.
    bool fire() { return valid_.exchange(false); }

private:
    std::atomic<bool> valid_{true};
};

}  // namespace

struct TimerThread::State {
    struct Item {
        Task task;
        std::shared_ptr<ThreadTimer> timer;
    };
    std::mutex mutex;
    std::condition_variable wake;
    // By due time; equal times in the order scheduled.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Item> items;
    // The sequence number keeps keys for equal due times distinct, so emplace never drops a task,
    // and it orders them as scheduled.
    std::uint64_t sequence = 0;
    bool stopping = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) return;
            if (items.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto due = items.begin()->first.first;
            if (Clock::now() < due) {
                wake.wait_until(lock, due);
                continue;
            }
            Item item = std::move(items.begin()->second);
            items.erase(items.begin());
            lock.unlock();
            if (item.timer->fire()) item.task();
            item = {};  // what the task holds goes here, outside the lock
            lock.lock();
        }
    }
};

TimerThread::TimerThread(std::string label) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, label = std::move(label)] {
        nameCurrentThread(label);
        state->run();
    });
}

TimerThread::~TimerThread() {
    // Pending items are moved out under the lock and destroyed only as the destructor returns,
    // after the thread has ended. Their tasks' captures are then released without the lock held.
    decltype(state_->items) dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->items);
    }
    state_->wake.notify_one();
    joinUnlessCurrent(thread_);
}

void TimerThread::post(Task task) { after(0, std::move(task)); }

std::shared_ptr<Timer> TimerThread::after(double seconds, Task task) {
    auto timer = std::make_shared<ThreadTimer>();
    // Beyond a year is never for a server's timer; the bound keeps the sum in range.
    constexpr double kLongest = 365.0 * 24 * 3600;
    // Zero, negative and NaN delays (NaN > 0 is false) all mean due now, so post() runs as soon as
    // the thread reaches it.
    const auto delay = seconds > 0 ? std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(std::min(seconds, kLongest)))
                                   : Clock::duration::zero();
    {
        std::lock_guard lock(state_->mutex);
        state_->items.emplace(std::pair{Clock::now() + delay, state_->sequence++},
                              State::Item{std::move(task), timer});
    }
    state_->wake.notify_one();
    return timer;
}

Date TimerThread::now() const {
    // Wall-clock seconds since the epoch, unlike the steady clock that schedules the tasks.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace orb

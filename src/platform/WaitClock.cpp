#include "platform/WaitClock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orb {

namespace {

class SteadyWaitClock final : public WaitClock {
public:
    Duration now() const override {
        return std::chrono::duration_cast<Duration>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }

    bool waitUntil(Duration deadline, const std::function<bool()>& ready) override {
        const std::chrono::steady_clock::time_point until(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, until, ready);
    }

    void notify() override {
        // Taking the lock orders this after a waiter's check of ready(): either
        // that check saw the change, or the waiter is already asleep and is woken.
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

WaitClock& WaitClock::steady() {
    static SteadyWaitClock clock;
    return clock;
}

}  // namespace orb

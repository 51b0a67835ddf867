#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WaitClock.h"

namespace orb::test {

// A WaitClock whose time moves only by sleeps and advance(), starting at zero.
// Waiters block on a condition variable until they are ready or virtual time has
// reached their deadline; no real time is looked at. Sleeps on several threads
// add up, as if they had been made one after the other.
//
// With Sleeps::real each sleep also really sleeps, for tests whose other side is
// a real process; the clock still counts only the nominal durations, so a slow
// machine makes such a test slower, never different.
class VirtualWaitClock final : public WaitClock {
public:
    enum class Sleeps { instant, real };

    explicit VirtualWaitClock(Sleeps sleeps = Sleeps::instant) : sleeps_(sleeps) {}

    Duration now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Virtual seconds since the start: the double nearest the nanosecond count, so
    // 2.1 s of sleeps compares equal to 2.1.
    double seconds() const { return std::chrono::duration<double>(now()).count(); }

    void sleepFor(Duration duration) override {
        if (sleeps_ == Sleeps::real) std::this_thread::sleep_for(duration);
        advance(duration);
    }

    bool waitUntil(Duration deadline, const std::function<bool()>& ready) override {
        std::unique_lock lock(mutex_);
        deadlines_.push_back(deadline);
        for (;;) {
            if (ready()) return true;
            if (now_ >= deadline) return false;
            changed_.wait(lock);
        }
    }

    void notify() override {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    // The deadline of every wait so far, in virtual seconds, in the order the waits began.
    std::vector<double> deadlines() const {
        std::lock_guard lock(mutex_);
        std::vector<double> seconds;
        for (Duration deadline : deadlines_)
            seconds.push_back(std::chrono::duration<double>(deadline).count());
        return seconds;
    }

    // Moves time on and wakes every waiter whose deadline it reaches.
    void advance(Duration duration) {
        {
            std::lock_guard lock(mutex_);
            now_ += duration;
        }
        changed_.notify_all();
    }

private:
    const Sleeps sleeps_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Duration now_{0};
    std::vector<Duration> deadlines_;
};

}  // namespace orb::test

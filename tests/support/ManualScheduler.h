#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/Scheduler.h"

namespace orb {

// A Scheduler on virtual time. Nothing runs by itself: advance() runs the
// work that falls due, in time order (equal times in the order scheduled),
// with now() at each item's due time; posted work is due at once and runs on
// the next advance() or runPending(). post() may be called from any thread;
// the rest belongs to the test's thread.
//
// Time is counted in whole nanoseconds from the epoch, so that sums of
// delays (0.05 + 0.05 + 0.05) meet a single delay (0.15) exactly.
class ManualScheduler final : public Scheduler {
public:
    // 2024-01-01T00:00:00Z.
    static constexpr Date kDefaultEpoch = 1704067200.0;

    explicit ManualScheduler(Date epoch = kDefaultEpoch);
    ~ManualScheduler() override;

    void post(Task task) override;
    std::shared_ptr<Timer> after(double seconds, Task task) override;
    Date now() const override;

    // Seconds of virtual time since the epoch.
    double elapsed() const;

    // Runs everything due now, including what it posts in turn.
    void runPending();
    // Moves time forward, running everything that falls due on the way.
    void advance(double seconds);
    // Moves time to `elapsedSeconds` after the epoch (never backwards).
    void advanceTo(double elapsedSeconds);

    // Items still to run (posted work and valid timers).
    std::size_t pendingCount() const;
    // Seconds from now until the next item, if any.
    std::optional<double> nextDelay() const;
    // Drops all pending work, so that captured owners are released.
    void discardPending();

private:
    struct Item;
    class ManualTimer;
    static std::int64_t toTicks(double seconds);
    void runUntil(std::int64_t target);

    mutable std::mutex mutex_;
    Date epoch_;
    std::int64_t ticks_ = 0;
    std::uint64_t sequence_ = 0;
    std::vector<Item> items_;
    bool running_ = false;
};

// Header-only: the test support library has no include paths of its own.

class ManualScheduler::ManualTimer final : public Timer {
public:
    void invalidate() override { valid_ = false; }
    bool isValid() const override { return valid_; }
    void fired() { valid_ = false; }

private:
    std::atomic<bool> valid_{true};
};

struct ManualScheduler::Item {
    std::int64_t due;
    std::uint64_t sequence;
    Task task;
    std::shared_ptr<ManualTimer> timer;  // null for posted work

    bool live() const { return !timer || timer->isValid(); }
};

inline ManualScheduler::ManualScheduler(Date epoch) : epoch_(epoch) {}

inline ManualScheduler::~ManualScheduler() = default;

inline std::int64_t ManualScheduler::toTicks(double seconds) {
    if (!(seconds > 0)) return 0;
    constexpr double kMax = 1e18;  // about 31 years; later is "never" for a test
    return static_cast<std::int64_t>(std::llround(std::min(seconds * 1e9, kMax)));
}

inline void ManualScheduler::post(Task task) {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{ticks_, sequence_++, std::move(task), nullptr});
}

inline std::shared_ptr<Timer> ManualScheduler::after(double seconds, Task task) {
    auto timer = std::make_shared<ManualTimer>();
    std::lock_guard lock(mutex_);
    items_.push_back(Item{ticks_ + toTicks(seconds), sequence_++, std::move(task), timer});
    return timer;
}

inline Date ManualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return epoch_ + static_cast<double>(ticks_) / 1e9;
}

inline double ManualScheduler::elapsed() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(ticks_) / 1e9;
}

inline void ManualScheduler::runPending() {
    std::int64_t target;
    {
        std::lock_guard lock(mutex_);
        target = ticks_;
    }
    runUntil(target);
}

inline void ManualScheduler::advance(double seconds) {
    std::int64_t target;
    {
        std::lock_guard lock(mutex_);
        target = ticks_ + toTicks(seconds);
    }
    runUntil(target);
}

inline void ManualScheduler::advanceTo(double elapsedSeconds) {
    std::int64_t target;
    {
        std::lock_guard lock(mutex_);
        target = std::max(ticks_, toTicks(elapsedSeconds));
    }
    runUntil(target);
}

inline void ManualScheduler::runUntil(std::int64_t target) {
    {
        std::lock_guard lock(mutex_);
        if (running_) throw std::logic_error("ManualScheduler advanced from inside its own work");
        running_ = true;
    }
    struct Finish {
        ManualScheduler* self;
        std::int64_t target;
        ~Finish() {
            std::lock_guard lock(self->mutex_);
            self->ticks_ = std::max(self->ticks_, target);
            self->running_ = false;
        }
    } finish{this, target};
    for (;;) {
        Item next;
        std::vector<Item> dead;  // destroyed outside the lock, with their captures
        {
            std::lock_guard lock(mutex_);
            auto firstDead = std::stable_partition(items_.begin(), items_.end(),
                                                   [](const Item& i) { return i.live(); });
            std::move(firstDead, items_.end(), std::back_inserter(dead));
            items_.erase(firstDead, items_.end());
            auto it = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (it == items_.end() || it->due > target) return;
            next = std::move(*it);
            items_.erase(it);
            ticks_ = std::max(ticks_, next.due);
        }
        if (next.timer) next.timer->fired();
        next.task();
    }
}

inline std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(items_.begin(), items_.end(), [](const Item& i) { return i.live(); }));
}

inline std::optional<double> ManualScheduler::nextDelay() const {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> due;
    for (const auto& i : items_)
        if (i.live() && (!due || i.due < *due)) due = i.due;
    if (!due) return std::nullopt;
    return static_cast<double>(*due - ticks_) / 1e9;
}

inline void ManualScheduler::discardPending() {
    std::vector<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(items_);
    }
    // Destroyed outside the lock: a task's captures may post in their destructors.
}

}  // namespace orb

#pragma once
#include <functional>
#include <memory>

#include "model/Time.h"
#include "platform/Scheduler.h"

namespace orb::kit {

// A schedule from a start time every `interval` seconds: the content gets
// each tick's scheduled time (not the moment it happens to run). The first
// tick is the start itself, delivered on construction when the start is not
// in the future. Ends with the object (the content may end it).
class PeriodicTimeline {
public:
    using Content = std::function<void(Date scheduledTime)>;

    PeriodicTimeline(std::shared_ptr<Scheduler> scheduler, Date start, double interval,
                     Content content);
    ~PeriodicTimeline();
    PeriodicTimeline(const PeriodicTimeline&) = delete;
    PeriodicTimeline& operator=(const PeriodicTimeline&) = delete;

    // The last scheduled time handed to the content (the start before any tick).
    Date currentTick() const { return current_; }

private:
    void deliverDue();
    void armNext();

    std::shared_ptr<Scheduler> scheduler_;
    Date start_;
    double interval_;
    Content content_;
    long long delivered_ = -1;  // index of the last tick handed over
    Date current_;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orb::kit

/*
 * Works out from the scheduler's clock which tick is due, hands its scheduled time to the content,
 * then arms a timer for the next tick.
 */
#include "views/kit/PeriodicTimeline.h"

#include <cmath>

namespace orb::kit {

PeriodicTimeline::PeriodicTimeline(std::shared_ptr<Scheduler> scheduler, Date start, double interval,
                                   Content content)
    : scheduler_(std::move(scheduler)),
      start_(start),
      interval_(interval > 0 ? interval : 1),
      content_(std::move(content)),
      current_(start) {
    deliverDue();
}

PeriodicTimeline::~PeriodicTimeline() {
    *alive_ = false;
    if (timer_) timer_->invalidate();
}

void PeriodicTimeline::deliverDue() {
    const Date now = scheduler_->now();
    if (now >= start_) {
        // The latest tick that is due; a late wake-up skips the missed ones.
        const auto due = static_cast<long long>(std::floor((now - start_) / interval_ + 1e-9));
        if (due > delivered_) {
            delivered_ = due;
            current_ = start_ + static_cast<double>(due) * interval_;
            // A copy of the flag, since the content may destroy this object; when it has, no
            // member may be touched afterwards.
            const auto alive = alive_;
            if (content_) content_(current_);
            if (!*alive) return;
        }
    }
    armNext();
}

void PeriodicTimeline::armNext() {
    const Date next = start_ + static_cast<double>(delivered_ + 1) * interval_;
    timer_ = scheduler_->after(next - scheduler_->now(), [this] { deliverDue(); });
}

}  // namespace orb::kit

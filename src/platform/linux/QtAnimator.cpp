/*
 * Runs a change inside an animation scope for its curve, then schedules the completion at the
 * curve's settle time; with no scheduler or an infinite settle time, the completion is dropped.
 */
#include "platform/linux/QtAnimator.h"

#include <cmath>

#include "platform/AnimationTransaction.h"

namespace orb {

QtAnimator::QtAnimator(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

void QtAnimator::withAnimation(const AnimationCurve& animation, const std::function<void()>& change,
                               std::function<void()> completion) {
    {
        // The scope closes before scheduling, so only the change itself is animated.
        AnimationTransaction::Scope scope(animation);
        if (change) change();
    }
    const double settle = animation.settleTime();
    if (completion && scheduler_ && std::isfinite(settle)) scheduler_->after(settle, std::move(completion));
}

}  // namespace orb

#pragma once
#include <memory>

#include "platform/Animator.h"
#include "platform/Scheduler.h"

namespace orb {

// Runs each change inside an AnimationTransaction::Scope of its curve, so that
// the animated values it touches move along that curve, and calls the
// completion once through the scheduler at the curve's settle time. A curve
// that repeats forever never completes, so its completion never runs.
class QtAnimator final : public Animator {
public:
    explicit QtAnimator(std::shared_ptr<Scheduler> scheduler);

    void withAnimation(const AnimationCurve& animation, const std::function<void()>& change,
                       std::function<void()> completion) override;

private:
    std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace orb

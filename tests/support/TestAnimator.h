#pragma once
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Animator.h"
#include "platform/Scheduler.h"

namespace orb {

// Runs each change at once and its completion on the scheduler at the
// curve's settle time, so completions happen at known virtual moments.
class TestAnimator final : public Animator {
public:
    struct Call {
        AnimationCurve animation;
        Date at;  // the scheduler's now() when the change ran
    };

    explicit TestAnimator(std::shared_ptr<Scheduler> scheduler);

    void withAnimation(const AnimationCurve& animation, const std::function<void()>& change,
                       std::function<void()> completion) override;

    // The animation whose change is running, if any.
    std::optional<AnimationCurve> current() const;
    const std::vector<Call>& calls() const { return calls_; }

private:
    std::shared_ptr<Scheduler> scheduler_;
    std::vector<AnimationCurve> running_;
    std::vector<Call> calls_;
};



inline TestAnimator::TestAnimator(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

inline void TestAnimator::withAnimation(const AnimationCurve& animation, const std::function<void()>& change,
                                 std::function<void()> completion) {
    calls_.push_back(Call{animation, scheduler_->now()});
    running_.push_back(animation);
    struct Pop {
        std::vector<AnimationCurve>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{running_};
    if (change) change();
    const double settle = animation.settleTime();
    if (completion && std::isfinite(settle)) scheduler_->after(settle, std::move(completion));
}

inline std::optional<AnimationCurve> TestAnimator::current() const {
    if (running_.empty()) return std::nullopt;
    return running_.back();
}

}  // namespace orb

/*
 * Runs window animation groups and drives each window animation with scheduler ticks.
 * runAnimationGroup pushes an Open entry onto a thread-local stack while its `changes` block runs.
 * Animations made during that block join the innermost group through addToOpenAnimationGroup. A
 * task scheduled after the group's duration finishes any animation still alive, then runs the
 * completion. Each WindowAnimation re-arms itself one frame interval later and interpolates from
 * its start values to its end values along the timing curve, until finish writes the end values
 * once.
 */
#include "platform/linux/WindowAnimationContext.h"

#include <algorithm>
#include <vector>

#include "platform/linux/FloatingWindow.h"
#include "platform/linux/WindowAnimation.h"

namespace orb {
namespace {

// Weak pointers, so the group keeps no animation alive; the state itself lives as long as the Open
// token and the scheduled completion task hold it.
struct GroupState {
    std::vector<std::weak_ptr<WindowAnimation>> animations;
};

// A stack, so that for nested groups the innermost one is current.
std::vector<WindowAnimationContext::Open>& openGroups() {
    static thread_local std::vector<WindowAnimationContext::Open> open;
    return open;
}

}  // namespace

void WindowAnimationContext::runAnimationGroup(const std::shared_ptr<Scheduler>& scheduler,
                                               const std::function<void(AnimationGroup&)>& changes,
                                               std::function<void()> completion) {
    AnimationGroup group;
    auto state = std::make_shared<GroupState>();
    // `&group` points at this frame's local, so the entry must leave the stack before return;
    // Pop's destructor pops it on every exit, exceptions included.
    openGroups().push_back(Open{scheduler, &group, state});
    struct Pop {
        ~Pop() { openGroups().pop_back(); }
    } pop;
    if (changes) changes(group);
    // Without a scheduler nothing is scheduled, so the completion never runs.
    if (!scheduler) return;
    const double duration = std::max(0.0, group.duration);
    scheduler->after(duration, [state, completion = std::move(completion)] {
        // Every value arrives before the completion runs, whatever the frame ticks did.
        for (auto& weak : state->animations)
            if (auto animation = weak.lock()) animation->finish();
        if (completion) completion();
    });
}

void addToOpenAnimationGroup(const std::shared_ptr<WindowAnimation>& animation) {
    const auto* open = WindowAnimationContext::current();
    if (!open) return;
    // The cast holds because each token is made by runAnimationGroup as a GroupState.
    static_cast<GroupState*>(open->token.get())->animations.push_back(animation);
}

const WindowAnimationContext::Open* WindowAnimationContext::current() {
    auto& open = openGroups();
    return open.empty() ? nullptr : &open.back();
}

WindowAnimation::WindowAnimation(FloatingWindow& window, Property property, Values from, Values to, double duration,
                                 AnimationCurve timing, std::shared_ptr<Scheduler> scheduler, bool display)
    : window_(&window),
      property_(property),
      from_(from),
      to_(to),
      duration_(duration),
      timing_(std::move(timing)),
      scheduler_(std::move(scheduler)),
      display_(display) {}

WindowAnimation::~WindowAnimation() {
    if (next_) next_->invalidate();
}

void WindowAnimation::start() {
    start_ = scheduler_->now();
    // Written as a negation so that a zero, negative or NaN duration finishes at once.
    if (!(duration_ > 0)) {
        finish();
        return;
    }
    std::weak_ptr<WindowAnimation> weak = shared_from_this();
    next_ = scheduler_->after(WindowAnimationContext::kFrameInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void WindowAnimation::tick() {
    if (finished_) return;
    // For example, a 0.25 s duration with 0.1 s elapsed gives 0.4.
    const double fraction = std::clamp((scheduler_->now() - start_) / duration_, 0.0, 1.0);
    if (fraction >= 1.0) {
        finish();
        return;
    }
    // The curve is sampled over its own length: with a 2 s curve, fraction 0.4 reads the curve at
    // 0.8.
    const double span = timing_.duration() > 0 ? timing_.duration() : 1.0;
    apply(timing_.value(fraction * span));
    std::weak_ptr<WindowAnimation> weak = shared_from_this();
    next_ = scheduler_->after(WindowAnimationContext::kFrameInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void WindowAnimation::finish() {
    // Runs at most once; invalidating the pending tick keeps a later frame from writing over the
    // end values.
    if (finished_) return;
    finished_ = true;
    if (next_) next_->invalidate();
    next_.reset();
    apply(1.0);
}

void WindowAnimation::apply(double progress) {
    FloatingWindow* window = window_.data();
    if (!window) return;
    Values v;
    // Each component is interpolated linearly: from 0 to 100 at progress 0.4 gives 40.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = from_[i] + (to_[i] - from_[i]) * progress;
    // A frame uses all four components as origin and size; alpha uses only the first, clamped to
    // 0..1.
    if (property_ == Property::frame)
        window->applyFrame(Rect{{v[0], v[1]}, {v[2], v[3]}}, display_);
    else
        window->applyAlpha(std::clamp(v[0], 0.0, 1.0));
}

}  // namespace orb

#pragma once
#include <functional>
#include <memory>

#include "model/AnimationCurve.h"
#include "platform/Scheduler.h"

namespace orb {

// The settings of one animation group, set by its `changes` block before it
// writes through a window's animator().
struct AnimationGroup {
    double duration = 0.25;  // seconds
    // The timing curve's shape, stretched over `duration` (its own duration is ignored).
    AnimationCurve timingFunction = AnimationCurve::linear(1);
};

// Animation groups for windows: a window's frame and alpha move from their
// current values to those written through FloatingWindow::animator() inside
// `changes`, over the group's duration along its timing curve, with time and
// frame ticks from `scheduler` (virtual in tests). `completion` runs once on the
// scheduler when the group's duration is over and every value has arrived.
// A new animation of the same property replaces a running one from where it is.
// Main thread only.
class WindowAnimationContext {
public:
    static void runAnimationGroup(const std::shared_ptr<Scheduler>& scheduler,
                                  const std::function<void(AnimationGroup&)>& changes,
                                  std::function<void()> completion);

    // Seconds between two frames of a window animation.
    static constexpr double kFrameInterval = 1.0 / 60.0;

    // The group whose `changes` block is running on this thread, if any.
    struct Open {
        std::shared_ptr<Scheduler> scheduler;
        AnimationGroup* group;
        std::shared_ptr<void> token;  // keeps the group's completion bookkeeping
    };
    static const Open* current();
};

}  // namespace orb

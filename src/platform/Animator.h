#pragma once
#include <functional>

#include "model/AnimationCurve.h"

namespace orb {

// Runs a change as an animated transaction.
class Animator {
public:
    virtual ~Animator() = default;

    // Runs `change` at once, before returning, with `animation` as the current
    // transaction: what reacts to the change inside it animates along that
    // curve. `completion` (may be empty) runs later on the main thread, once,
    // when the animation is logically complete (AnimationCurve::settleTime()).
    virtual void withAnimation(const AnimationCurve& animation, const std::function<void()>& change,
                               std::function<void()> completion) = 0;
};

}  // namespace orb

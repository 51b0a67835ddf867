#pragma once
#include "model/AnimationCurve.h"

namespace orb::OrbAnimation {

// The spring of every state change: slightly under-damped (ratio about 0.88),
// it overshoots by about 0.3 % and stays within 1 % of its target from about
// 0.36 s on. Made once, on first use, and shared.
inline const AnimationCurve& stateTransitionSpring() {
    static const AnimationCurve spring = AnimationCurve::spring(1.0, 185.6, 24.0, 0.0);
    return spring;
}

}  // namespace orb::OrbAnimation

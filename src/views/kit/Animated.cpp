/*
 * Caches, process-wide, up to 32 curves keyed by spring parameters, each the same spring with its
 * initial velocity raised by one, so retargets with a known spring skip building it again.
 */
#include "views/kit/Animated.h"

#include <deque>

namespace orb::kit::detail {

std::shared_ptr<const AnimationCurve> springWithExtraVelocity(const AnimationCurve& spring) {
    struct Entry {
        AnimationCurve::Spring key;
        std::shared_ptr<const AnimationCurve> curve;
    };
    // Views use a handful of springs; the oldest entries make room.
    static std::deque<Entry> cache;
    const auto& s = spring.springParameters();
    for (const auto& e : cache)
        if (e.key == s) return e.curve;
    // Oldest entry leaves first; a hit does not refresh an entry's place.
    if (cache.size() >= 32) cache.pop_front();
    cache.push_back({s, std::make_shared<const AnimationCurve>(AnimationCurve::spring(
                             s.mass, s.stiffness, s.damping, s.initialVelocity + 1))});
    return cache.back().curve;
}

}  // namespace orb::kit::detail

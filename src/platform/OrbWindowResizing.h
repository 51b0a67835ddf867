#pragma once
#include "model/Geometry.h"

namespace orb {

// How the orb controller resizes the orb window; the window controller
// implements it and the controller holds it weakly (std::weak_ptr).
class OrbWindowResizing {
public:
    virtual ~OrbWindowResizing() = default;
    // The window takes this size in points with its right edge unchanged,
    // kept inside the visible frame of its screen; immediate unless `animate`.
    virtual void setWindowSize(Size size, bool animate) = 0;
};

}  // namespace orb

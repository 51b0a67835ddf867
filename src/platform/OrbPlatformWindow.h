#pragma once
#include <optional>

#include "model/Geometry.h"

namespace orb {

// What the controller needs of the orb window to place the tooltip beside a
// button. The controller holds it weakly (std::weak_ptr). Main thread only.
class OrbPlatformWindow {
public:
    virtual ~OrbPlatformWindow() = default;

    // The height of the content view's bounds in points; none while the
    // window has no content view.
    virtual std::optional<double> contentHeight() const = 0;
    // A rectangle in window coordinates (origin at the window's bottom-left,
    // y upwards) in screen coordinates.
    virtual Rect convertRectToScreen(Rect rect) const = 0;
};

}  // namespace orb

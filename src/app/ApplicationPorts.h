#pragma once
#include <memory>
#include <optional>

#include "model/Geometry.h"

namespace orb {

class OrbController;

// What the application delegate needs of the orb's window controller, which
// owns the window and the orb controller. Main thread only.
class OrbWindowHost {
public:
    virtual ~OrbWindowHost() = default;
    virtual std::shared_ptr<OrbController> orbController() const = 0;
    virtual bool hasWindow() const = 0;
    virtual void showWindow() = 0;
    // To the front without activating anything, whichever application is active.
    virtual void orderFrontRegardless() = 0;
    // Screen coordinates (origin bottom-left of the primary screen, y upwards).
    virtual std::optional<Rect> windowFrame() const = 0;
};

}  // namespace orb

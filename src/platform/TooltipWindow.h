#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "model/Geometry.h"

namespace orb {

// The small borderless window that shows a button's label beside the orb.
// Frames are in screen coordinates (points, origin bottom-left, y upwards).
// It never takes clicks, focus or activation. Main thread only.
class TooltipWindow {
public:
    virtual ~TooltipWindow() = default;

    // Replaces the text and refits the window to it, keeping the origin.
    virtual void setText(std::string_view text) = 0;
    virtual Rect frame() const = 0;
    // With `display` the window is redrawn at once.
    virtual void setFrame(Rect frame, bool display) = 0;
    // Sets the opacity at once; a fade in progress stops, and its completion
    // runs now.
    virtual void setAlphaValue(double alpha) = 0;
    // Moves the opacity to `alpha` over `duration` seconds; `completion` runs
    // once on the main thread when the fade ends (or is stopped).
    virtual void animateAlphaValue(double alpha, double duration, std::function<void()> completion) = 0;
    // Shows the window in front without activating the application.
    virtual void orderFrontRegardless() = 0;
    // Removes the window from the screen.
    virtual void orderOut() = 0;
};

// Makes a tooltip window for a text: sized to it, invisible and not on screen.
using TooltipWindowMaker = std::function<std::shared_ptr<TooltipWindow>(std::string_view text)>;

}  // namespace orb

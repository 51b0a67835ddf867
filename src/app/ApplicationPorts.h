#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/Geometry.h"

namespace orb {

class OrbController;

// A held request that keeps the platform from throttling the idle process.
struct ProcessActivity {
    std::uint64_t options = 0;
    std::string reason;
};

// What the application delegate needs of the platform's application object.
// Main thread only.
class Application {
public:
    virtual ~Application() = default;
    // The ordinary termination: the delegate's will-terminate step runs, then
    // the process ends. Asking again while terminating does nothing more.
    virtual void terminate() = 0;
    virtual std::shared_ptr<ProcessActivity> beginActivity(std::uint64_t options,
                                                           std::string reason) = 0;
    virtual void endActivity(const std::shared_ptr<ProcessActivity>& activity) = 0;
};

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

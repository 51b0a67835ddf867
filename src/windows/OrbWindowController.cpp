/*
 * Builds and wires the orb: it checks the required dependencies, creates the window and the orb
 * controller, and sizes the window from the model's layout. It then installs the hosting view,
 * docks the window at the first listed screen's right edge, and re-docks it on each
 * screen-parameter change. Resizes keep the right edge fixed and clamp the result to the visible
 * frame of the window's screen.
 */
#include "windows/OrbWindowController.h"

#include <algorithm>
#include <stdexcept>

#include "log/Log.h"
#include "model/OrbState.h"
#include "platform/linux/WindowAnimationContext.h"
#include "windows/OrbHostingView.h"
#include "windows/OrbTooltip.h"
#include "windows/WindowText.h"

namespace orb {

std::shared_ptr<OrbWindowController> OrbWindowController::create(Dependencies dependencies) {
    if (!dependencies.scheduler || !dependencies.animator || !dependencies.makeRootView)
        throw std::invalid_argument("OrbWindowController needs a scheduler, an animator and a root view");
    auto controller = std::make_shared<OrbWindowController>(Passkey{}, std::move(dependencies));
    // init runs after construction because weak_from_this() stays empty until a shared_ptr owns
    // the object, and init hands it to the orb controller and to the screen observer.
    controller->init();
    return controller;
}

OrbWindowController::OrbWindowController(Passkey, Dependencies dependencies) : deps_(std::move(dependencies)) {}

OrbWindowController::~OrbWindowController() {
    // The registration goes first: no re-dock may reach a window being destroyed.
    screenObserver_.reset();
}

void OrbWindowController::init() {
    window_ = std::make_shared<OrbWindow>(deps_.screens);
    // An X11 window does not hide when another application becomes active:
    // nothing to switch off here.

    orbController_ = OrbController::create(deps_.scheduler, deps_.animator);
    orbController_->setWindowResizer(weak_from_this());
    orbController_->setOrbWindow(std::static_pointer_cast<OrbPlatformWindow>(window_));
    orbController_->setTooltipWindowMaker([scheduler = deps_.scheduler](std::string_view text) {
        return std::make_shared<OrbTooltip>(text, scheduler);
    });

    // The size is set before the content view is added, so the hosting view takes matching
    // geometry; the origin is fixed later by positionOnRightEdge.
    const Size size = windowSize(layout(orbController_->model().state));
    window_->setFrame(Rect{{0, 0}, size}, false);

    window_->setContentView(new OrbHostingView(deps_.makeRootView(orbController_)));

    // Docking uses the final size, because the origin is computed from it.
    positionOnRightEdge();
    window_->orderFrontRegardless();
    observeScreenChanges();
    Log::window().info("Initialized with dynamic window sizing");
}

void OrbWindowController::showWindow() {
    if (window_) window_->orderFrontRegardless();
}

std::optional<Screen> OrbWindowController::screenOfWindow() const {
    // Falls back to the main screen when the window's screen is unknown, and the result can still
    // be empty.
    std::optional<Screen> screen = deps_.screens.of ? deps_.screens.of(*window_) : std::nullopt;
    if (!screen && deps_.screens.main) screen = deps_.screens.main();
    return screen;
}

void OrbWindowController::setWindowSize(Size size, bool animate) {
    if (!window_) return;
    const Rect f = window_->frame();
    const double rightEdge = f.origin.x + f.size.width;
    // For example, a window spanning x 900 to 1000 that is resized to width 150 gets x 850, which
    // keeps its right edge at 1000.
    double x = rightEdge - size.width;
    double y = f.origin.y;
    if (const auto screen = screenOfWindow()) {
        const Rect& v = screen->visibleFrame;
        // The height is clamped the same way as a drag: y stays between the frame's top and its
        // bottom minus the new height.
        y = std::max(v.origin.y, std::min(v.origin.y + v.size.height - size.height, y));
        // Only the left edge is held in: a window that sticks out to the right stays so.
        x = std::max(v.origin.x, x);
    }
    const Rect target{{x, y}, size};
    if (animate) {
        OrbWindow* window = window_.get();
        WindowAnimationContext::runAnimationGroup(
            deps_.scheduler,
            [&](AnimationGroup& group) {
                group.duration = resizeAnimationDuration;
                group.timingFunction = AnimationCurve::easeInOut(1);
                window->animator().setFrame(target, true);
            },
            {});
    } else {
        window_->setFrame(target, true);
    }
    Log::window().debug("Window resized to %{public}s, rightEdge=%{public}f", describeSize(size), rightEdge);
}

void OrbWindowController::positionOnRightEdge() {
    if (!window_) {
        Log::window().error("No window available for positioning");
        return;
    }
    // The first listed screen is treated as primary; when there is no screen list or it is empty,
    // the window does not move.
    const std::vector<Screen> screens = deps_.screens.all ? deps_.screens.all() : std::vector<Screen>{};
    if (screens.empty()) {
        Log::window().error("No primary screen available");
        return;
    }
    const Screen& primary = screens.front();
    const Rect& v = primary.visibleFrame;
    const Size size = window_->frame().size;
    // For example, a visible frame of 1920 x 1080 at (0, 0) and a 10 x 76 window give the origin
    // (1910, 502).
    const Point origin{v.origin.x + v.size.width - size.width, v.origin.y + v.size.height / 2 - size.height * 0.5};
    window_->setFrameOrigin(origin);
    Log::window().debug("Positioned at (%{public}f, %{public}f) on screen '%{public}s'", origin.x, origin.y,
                        primary.localizedName);
}

void OrbWindowController::observeScreenChanges() {
    if (!deps_.screens.observeParametersChanged) return;
    // The callback holds only a weak pointer, so it does nothing once the controller is gone, and
    // the destructor also drops the registration first.
    std::weak_ptr<OrbWindowController> weak = weak_from_this();
    screenObserver_ = deps_.screens.observeParametersChanged([weak] {
        Log::window().info("Screen parameters changed, repositioning");
        if (auto self = weak.lock()) self->positionOnRightEdge();
    });
}

}  // namespace orb

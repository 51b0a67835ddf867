#pragma once
// Before any Qt header: Qt's `emit` keyword macro would hide Signal::emit.
#include "controller/OrbController.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Animator.h"
#include "platform/OrbWindowResizing.h"
#include "platform/Scheduler.h"
#include "windows/OrbWindow.h"
#include "windows/WindowScreens.h"

namespace orb {

// Makes the orb window, the orb controller and the view tree over it; docks
// the window at the right edge of the primary screen, re-docks it whenever
// the screens change, and resizes it for the controller keeping its right
// edge. Lives as long as the process. Main thread only.
class OrbWindowController final : public OrbWindowResizing,
                                  public std::enable_shared_from_this<OrbWindowController> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The view tree over the controller; the hosting view takes ownership.
    using RootViewMaker = std::function<QWidget*(const std::shared_ptr<OrbController>&)>;

    struct Dependencies {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<Animator> animator;
        RootViewMaker makeRootView;
        WindowScreens screens = WindowScreens::desktop();
    };

    // Everything made, sized, docked and in front. Throws std::invalid_argument
    // without a scheduler, an animator or a root-view maker.
    static std::shared_ptr<OrbWindowController> create(Dependencies dependencies);
    OrbWindowController(Passkey, Dependencies dependencies);
    ~OrbWindowController() override;
    OrbWindowController(const OrbWindowController&) = delete;
    OrbWindowController& operator=(const OrbWindowController&) = delete;

    OrbWindow* window() const { return window_.get(); }
    std::shared_ptr<OrbController> orbController() const { return orbController_; }

    // The window in front, without activating anything.
    void showWindow();

    // OrbWindowResizing: the right edge stays where it is; the left edge and
    // the height are kept inside the visible frame of the window's screen.
    void setWindowSize(Size size, bool animate) override;
    // At the right edge of the primary screen, centred in its visible frame.
    void positionOnRightEdge();

    // How long an animated resize takes.
    static constexpr double resizeAnimationDuration = 0.25;

private:
    void init();
    void observeScreenChanges();
    std::optional<Screen> screenOfWindow() const;

    Dependencies deps_;
    std::shared_ptr<OrbWindow> window_;
    std::shared_ptr<OrbController> orbController_;
    std::shared_ptr<void> screenObserver_;
};

}  // namespace orb

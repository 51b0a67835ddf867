#pragma once
#include <optional>

#include "platform/OrbPlatformWindow.h"
#include "platform/linux/FloatingWindow.h"
#include "windows/WindowScreens.h"

class QMouseEvent;

namespace orb {

class OrbHostingView;

// The orb's panel: borderless, transparent, without shadow, at the floating
// level, on every desktop, never key or main and never focused; a click acts
// at once without activating anything. The user drags it up and down along
// the screen edge; it never moves sideways.
class OrbWindow final : public FloatingWindow, public OrbPlatformWindow {
    Q_OBJECT
public:
    explicit OrbWindow(WindowScreens screens = WindowScreens::desktop());
    ~OrbWindow() override;

    bool allowsKeyWindow() const { return allowsKeyWindow_; }
    bool canBecomeKey() const { return allowsKeyWindow_; }
    bool canBecomeMain() const { return false; }

    // The content view: it fills the window and follows its size. The window owns it.
    void setContentView(OrbHostingView* view);
    OrbHostingView* contentView() const { return contentView_; }

    // OrbPlatformWindow.
    std::optional<double> contentHeight() const override;
    Rect convertRectToScreen(Rect rect) const override { return FloatingWindow::convertRectToScreen(rect); }

    // The window's event dispatch: every mouse event meant for the window or
    // its views comes here first. True when the event is swallowed (the views
    // do not see it).
    bool sendEvent(QEvent* event);

    bool isDragging() const { return isDragging_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool leftMouseDragged(const QMouseEvent& event);
    static double pointerY(const QMouseEvent& event);
    void hideReleaseFromViews(bool hide);

    const bool allowsKeyWindow_ = false;
    bool isDragging_ = false;
    double dragStartMouseY_ = 0;
    double dragStartWindowY_ = 0;
    static constexpr double dragThreshold = 5;
    // The release that ended a drag is on its way to the views, to be dropped.
    bool hidingRelease_ = false;

    WindowScreens screens_;
    OrbHostingView* contentView_ = nullptr;
};

}  // namespace orb

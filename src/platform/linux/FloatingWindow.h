#pragma once
#include <QRect>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <memory>
#include <optional>

#include "model/Geometry.h"
#include "platform/linux/Screens.h"
#include "platform/linux/WindowStacking.h"

namespace orb {

class CompositorWatch;
class PointerAreaWindow;
class WindowAnimation;

// Window levels; a window of a higher level always stands above one of a lower.
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kFloatingWindowLevelAbove = kFloatingWindowLevel + 1;

// What a window is made with; fixed for its lifetime (changing these on X11
// would make Qt recreate the native window and lose its hints).
struct FloatingWindowSettings {
    // Initial frame, in screen coordinates (bottom-left of the primary screen, y up).
    Rect contentRect{{0, 0}, {10, 76}};
    int level = kFloatingWindowLevel;
    // Clicks and pointer motion go to whatever lies below (the tooltip).
    bool ignoresMouseEvents = false;
    // On every desktop, not moved by desktop switching, allowed beside full-screen
    // windows: EWMH sticky, _NET_WM_DESKTOP all, skip taskbar and pager.
    bool joinsAllSpaces = true;
    bool hasShadow = false;
    double alphaValue = 1.0;
};

// A frameless, always-on-top, never-focused top-level window: the platform
// window under the orb and its tooltip. Subclass it (or host content widgets in
// it); geometry is in screen coordinates. It never becomes active and never
// takes the keyboard focus (no WM_TAKE_FOCUS, input hint false, a utility
// window type); showing it never activates the application.
//
// On X11 it is unmanaged (override-redirect): every window manager, and the
// X11 window manager of a Wayland compositor's XWayland, shows it exactly where
// and at the size it is put, without a frame, on every desktop. What a window
// manager would do for it, it does itself: these windows stand above every
// managed window and every hidden window of the window manager's, in the order
// of their levels, below the visible unmanaged windows above those (a
// notification, a lock screen); each is put there before it maps, and again
// when a window comes where it should not (the root window's stacking events,
// never polled: see FloatingWindowStacking and StackingOrder).
//
// Translucency: with a compositing manager the window is ARGB-translucent; with
// none it is shaped by a mask made from the alpha of what was painted, so that
// no transparent pixel shows black; it switches live when a compositor starts
// or stops. Without a compositor, the parts of the content marked with
// setPointerArea() take the pointer also where nothing is painted (through an
// invisible window over them).
// Main thread only.
class FloatingWindow : public QWidget {
    Q_OBJECT
public:
    explicit FloatingWindow(const FloatingWindowSettings& settings = {});
    ~FloatingWindow() override;

    // canBecomeKey / canBecomeMain: never.
    bool canBecomeKey() const { return false; }
    bool canBecomeMain() const { return false; }

    int level() const { return level_; }
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    bool joinsAllSpaces() const { return joinsAllSpaces_; }

    // Frame in screen coordinates.
    Rect frame() const;
    // Moves and resizes; with `display` the window repaints before this returns
    // (when it is on screen), else at the next pass of the event loop.
    void setFrame(const Rect& frame, bool display);
    void setFrameOrigin(const Point& origin);

    // The content view's bounds: (0, 0, width, height).
    Rect contentBounds() const;
    // A rectangle in window coordinates (origin bottom-left, y up) to screen coordinates.
    Rect convertRectToScreen(const Rect& windowRect) const;
    // The screen the window is on (most of it), if any.
    std::optional<Screen> windowScreen() const;

    // 0 (invisible) to 1. Shown through the compositor; without one a window of
    // alpha 0 shows nothing and any other alpha shows it whole.
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);

    // The window manager's / compositor's shadow (_COMPTON_SHADOW hint, honoured
    // by compositors that draw shadows per window).
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool shadow);

    // Brings the window to the front of its level without activating the
    // application; windows of higher levels stay above it. On X11 the levels
    // stand above the managed windows (see FloatingWindowStacking).
    void orderFrontRegardless();
    // Removes it from the screen.
    void orderOut();
    bool isOnScreen() const;

    // Writes that animate inside WindowAnimationContext::runAnimationGroup; outside
    // a group they apply at once.
    class Animator {
    public:
        void setFrame(const Rect& frame, bool display = true);
        void setAlphaValue(double alpha);

    private:
        friend class FloatingWindow;
        explicit Animator(FloatingWindow& window) : window_(window) {}
        FloatingWindow& window_;
    };
    Animator animator() { return Animator(*this); }

    // True while the window relies on a compositor for its transparency (ARGB),
    // false while it is shaped by a mask.
    bool isCompositedTranslucency() const { return composited_; }
    // The window's bounding shape in X (device) pixels from its top-left while
    // it is shaped by a mask; none while it is not. Empty: nothing shows.
    const std::optional<QRegion>& shape() const { return nativeShape_; }
    // The X window, once the native window exists (0 elsewhere).
    unsigned long nativeWindowId() const;
    // The invisible window that takes the pointer over the marked areas while
    // there is no compositor; null for click-through windows and off X11.
    const PointerAreaWindow* pointerAreaWindow() const { return pointerArea_; }
    // What keeping the floating windows in their place in the X stack has cost so far.
    static StackingCounts stackingCounts();

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;

private:
    friend class WindowAnimation;
    friend class FloatingWindowStacking;
    void applyFrame(const Rect& frame, bool display);
    void applyAlpha(double alpha);
    void applyX11Hints();
    void compositorChanged(bool active);
    void scheduleMaskUpdate();
    void updateMask();
    void setNativeShape(const std::optional<QRegion>& shape);
    void raiseHigherLevels();
    // Every floating window of this process, in the order they were last brought to the front.
    static std::vector<FloatingWindow*>& registry();

    int level_;
    bool ignoresMouseEvents_;
    bool joinsAllSpaces_;
    bool hasShadow_;
    double alpha_;
    bool composited_ = true;
    bool redisplayedThisPass_ = false;  // a frame set with redisplay painted at once since the loop last ran
    bool maskUpdatePending_ = false;
    bool grabbing_ = false;
    std::shared_ptr<WindowAnimation> frameAnimation_;
    std::shared_ptr<WindowAnimation> alphaAnimation_;
    QMetaObject::Connection compositorConnection_;
    PointerAreaWindow* pointerArea_ = nullptr;
    QPointer<FloatingWindowStacking> stacking_;  // none off X11
    std::optional<QRegion> nativeShape_;  // what the X server has; none: not shaped
};

}  // namespace orb

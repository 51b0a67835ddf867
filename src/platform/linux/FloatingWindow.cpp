#include "platform/linux/FloatingWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/CompositorWatch.h"
#include "platform/linux/PointerArea.h"
#include "platform/linux/PointerAreaWindow.h"
#include "platform/linux/WindowAnimation.h"
#include "platform/linux/WindowAnimationContext.h"
#include "platform/linux/WindowStacking.h"
#include "platform/linux/X11Hints.h"


namespace orb {
namespace {

std::vector<FloatingWindow*>& allWindows() {
    static std::vector<FloatingWindow*> windows;
    return windows;
}

// Pixels at least half opaque belong to the shape; a hard edge, and nothing
// transparent ever shows as black.
constexpr int kMaskAlphaThreshold = 128;

// In the image's own (device) pixels: scaled to points and back, every edge
// would grow to whole points and take in clear pixels, which show black.
QRegion opaqueRegion(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRect> rects;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        int x = 0;
        while (x < argb.width()) {
            while (x < argb.width() && qAlpha(line[x]) < kMaskAlphaThreshold) ++x;
            const int start = x;
            while (x < argb.width() && qAlpha(line[x]) >= kMaskAlphaThreshold) ++x;
            if (x > start) rects.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace

std::vector<FloatingWindow*>& FloatingWindow::registry() { return allWindows(); }

FloatingWindow::FloatingWindow(const FloatingWindowSettings& settings)
    : QWidget(nullptr),
      level_(settings.level),
      ignoresMouseEvents_(settings.ignoresMouseEvents),
      joinsAllSpaces_(settings.joinsAllSpaces),
      hasShadow_(settings.hasShadow),
      alpha_(std::clamp(settings.alphaValue, 0.0, 1.0)) {
    // Set once, before the native window exists: a later change of these makes
    // Qt recreate the X window without our hints.
    // Unmanaged (override-redirect): no window manager frames, moves, resizes
    // or floats it, and none puts a frame around it that would take the clicks
    // an empty input shape lets through.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint | Qt::BypassWindowManagerHint;
    if (ignoresMouseEvents_) flags |= Qt::WindowTransparentForInput;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    if (ignoresMouseEvents_) setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Pointer motion without a button reaches the content (hover), unless click-through.
    setMouseTracking(!ignoresMouseEvents_);
    setGeometry(ScreenCoordinates::current().toGlobalRounded(settings.contentRect));
    setWindowOpacity(alpha_);
    winId();
    applyX11Hints();
    if (!ignoresMouseEvents_ && x11::available()) pointerArea_ = new PointerAreaWindow(*this);

    CompositorWatch& watch = CompositorWatch::shared();
    composited_ = watch.isActive();
    compositorConnection_ = connect(&watch, &CompositorWatch::activeChanged, this,
                                    [this](bool active) { compositorChanged(active); });
    allWindows().push_back(this);
    stacking_ = FloatingWindowStacking::watch();
    if (!composited_) scheduleMaskUpdate();
}

FloatingWindow::~FloatingWindow() {
    std::erase(allWindows(), this);
    disconnect(compositorConnection_);
}

unsigned long FloatingWindow::nativeWindowId() const {
    return x11::available() ? static_cast<unsigned long>(const_cast<FloatingWindow*>(this)->winId()) : 0;
}

void FloatingWindow::applyX11Hints() {
    if (!x11::available()) return;
    const auto window = static_cast<std::uint32_t>(winId());
    std::vector<std::string> states{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
    if (joinsAllSpaces_) {
        states.push_back("_NET_WM_STATE_STICKY");
        x11::setCardinal(window, "_NET_WM_DESKTOP", 0xFFFFFFFFu);
    }
    x11::appendNetWmState(window, states);
    // Without WM_TAKE_FOCUS (and with the input hint false) a window manager has
    // no way to give this window the keyboard focus.
    x11::setAtoms(window, "WM_PROTOCOLS", {"WM_DELETE_WINDOW", "_NET_WM_PING"});
    // A small persistent panel: what compositors' rules know as a utility
    // window, and a type for which XWayland's window managers (wlroots) give an
    // unmanaged window no focus when it maps or is clicked.
    x11::setAtoms(window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
    x11::setCardinal(window, "_COMPTON_SHADOW", hasShadow_ ? 1u : 0u);
    x11::flush();
}

Rect FloatingWindow::frame() const { return ScreenCoordinates::current().toScreen(QRectF(geometry())); }

void FloatingWindow::setFrame(const Rect& frame, bool display) {
    if (frameAnimation_) {
        frameAnimation_.reset();
    }
    applyFrame(frame, display);
}

void FloatingWindow::setFrameOrigin(const Point& origin) {
    const Rect current = frame();
    setFrame(Rect{origin, current.size}, false);
}

void FloatingWindow::applyFrame(const Rect& frame, bool display) {
    const QRect target = ScreenCoordinates::current().toGlobalRounded(frame);
    if (target != geometry()) setGeometry(target);
    if (!display || !isVisible()) return;
    // Painted at once the first time; further frames set before the event
    // loop runs again are painted together by it, with the newest frame.
    if (redisplayedThisPass_) {
        update();
        return;
    }
    redisplayedThisPass_ = true;
    QMetaObject::invokeMethod(this, [this] { redisplayedThisPass_ = false; }, Qt::QueuedConnection);
    repaint();
}

Rect FloatingWindow::contentBounds() const { return Rect{{0, 0}, {double(width()), double(height())}}; }

Rect FloatingWindow::convertRectToScreen(const Rect& r) const {
    const Rect f = frame();
    return Rect{{f.origin.x + r.origin.x, f.origin.y + r.origin.y}, r.size};
}

std::optional<Screen> FloatingWindow::windowScreen() const { return Screens::of(*this); }

void FloatingWindow::setAlphaValue(double alpha) {
    alphaAnimation_.reset();
    applyAlpha(alpha);
}

void FloatingWindow::applyAlpha(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    const bool wasZero = alpha_ == 0.0;
    alpha_ = alpha;
    setWindowOpacity(alpha);
    // Without a compositor opacity is not shown: alpha 0 empties the shape instead.
    if (!composited_ && wasZero != (alpha == 0.0)) updateMask();
}

void FloatingWindow::setHasShadow(bool shadow) {
    hasShadow_ = shadow;
    if (x11::available()) {
        x11::setCardinal(static_cast<std::uint32_t>(winId()), "_COMPTON_SHADOW", shadow ? 1u : 0u);
        x11::flush();
    }
}

void FloatingWindow::orderFrontRegardless() {
    // The front of its level: last among the windows of its level.
    auto& windows = allWindows();
    std::erase(windows, this);
    windows.push_back(this);
    if (!stacking_) {
        if (!isVisible()) show();
        raise();
        raiseHigherLevels();
        return;
    }
    // Placed as it maps (the show event), or again if it is on the screen.
    if (!isVisible())
        show();
    else
        stacking_->place(nullptr, false);
}

void FloatingWindow::raiseHigherLevels() {
    std::vector<FloatingWindow*> above;
    for (FloatingWindow* w : allWindows())
        if (w != this && w->level_ > level_ && w->isVisible()) above.push_back(w);
    std::stable_sort(above.begin(), above.end(), [](auto* a, auto* b) { return a->level_ < b->level_; });
    for (FloatingWindow* w : above) w->raise();
}

void FloatingWindow::setVisible(bool visible) {
    QWidget::setVisible(visible);
    // Qt names its hidden client leader as a tool window's transient parent as
    // it maps it; an unmanaged window has none, and window managers that track
    // unmanaged windows (mutter) complain of one they do not know.
    if (visible && isVisible() && x11::available()) {
        x11::deleteProperty(static_cast<std::uint32_t>(winId()), "WM_TRANSIENT_FOR");
        x11::flush();
    }
}

StackingCounts FloatingWindow::stackingCounts() {
    const FloatingWindowStacking* stacking = FloatingWindowStacking::watch();
    return stacking ? stacking->counts() : StackingCounts{};
}

void FloatingWindow::orderOut() { hide(); }

bool FloatingWindow::isOnScreen() const { return isVisible(); }

bool FloatingWindow::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    switch (e->type()) {
    case QEvent::UpdateRequest:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        // Sent before Qt maps the window: placed first, then its pointer window above it.
        if (e->type() == QEvent::Show && stacking_) stacking_->place(this, false);
        if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
            if (pointerArea_) pointerArea_->setTargetVisible(e->type() == QEvent::Show);
        }
        if (e->type() == QEvent::Move || e->type() == QEvent::Resize) {
            if (pointerArea_) pointerArea_->follow();
        }
        if (!composited_ && !grabbing_ && e->type() != QEvent::Hide && e->type() != QEvent::Move)
            scheduleMaskUpdate();
        break;
    case QEvent::WinIdChange:
        applyX11Hints();
        // A new native window stands on top: in its place before it shows.
        if (stacking_) stacking_->place(this, false);
        if (pointerArea_) pointerArea_->follow();
        // A new native window has no shape yet.
        nativeShape_.reset();
        if (!composited_) scheduleMaskUpdate();
        break;
    default:
        break;
    }
    return handled;
}

void FloatingWindow::compositorChanged(bool active) {
    if (active == composited_) return;
    composited_ = active;
    if (active) {
        setNativeShape(std::nullopt);
        // The compositor shows the clear parts, and they take the pointer as they are.
        if (pointerArea_) pointerArea_->setArea(std::nullopt);
        update();
    } else {
        updateMask();
    }
}

void FloatingWindow::scheduleMaskUpdate() {
    if (maskUpdatePending_) return;
    maskUpdatePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            maskUpdatePending_ = false;
            if (!composited_) updateMask();
        },
        Qt::QueuedConnection);
}

void FloatingWindow::updateMask() {
    if (composited_) return;
    QRegion region;
    if (alpha_ > 0.0) {
        grabbing_ = true;
        const QImage image = grab().toImage();
        grabbing_ = false;
        region = opaqueRegion(image);
    }
    // On the native window, in its own pixels, not through Qt: Qt takes a
    // mask in points, and a widget's mask also hides its children from the
    // pointer (childAt), where the clear parts that take the pointer must
    // still find the views.
    setNativeShape(region);
    if (pointerArea_) pointerArea_->setArea(alpha_ > 0.0 ? pointerAreaOf(*this) : std::nullopt);
}

void FloatingWindow::setNativeShape(const std::optional<QRegion>& shape) {
    if (shape == nativeShape_) return;
    nativeShape_ = shape;
    if (!x11::available()) return;
    const auto window = static_cast<std::uint32_t>(winId());
    if (!shape) {
        x11::removeBoundingShape(window);
    } else {
        std::vector<x11::ShapeRect> rects;
        for (const QRect& r : *shape) rects.push_back({r.x(), r.y(), r.width(), r.height()});
        // No rectangle at all: nothing of the window shows.
        x11::setBoundingShape(window, rects);
    }
    x11::flush();
}

void FloatingWindow::Animator::setFrame(const Rect& frame, bool display) {
    const auto* open = WindowAnimationContext::current();
    if (!open || !open->scheduler) {
        window_.setFrame(frame, display);
        return;
    }
    const Rect from = window_.frame();
    auto animation = std::make_shared<WindowAnimation>(
        window_, WindowAnimation::Property::frame,
        WindowAnimation::Values{from.origin.x, from.origin.y, from.size.width, from.size.height},
        WindowAnimation::Values{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height},
        open->group->duration, open->group->timingFunction, open->scheduler, display);
    window_.frameAnimation_ = animation;
    addToOpenAnimationGroup(animation);
    animation->start();
}

void FloatingWindow::Animator::setAlphaValue(double alpha) {
    const auto* open = WindowAnimationContext::current();
    if (!open || !open->scheduler) {
        window_.setAlphaValue(alpha);
        return;
    }
    auto animation = std::make_shared<WindowAnimation>(
        window_, WindowAnimation::Property::alpha, WindowAnimation::Values{window_.alpha_, 0, 0, 0},
        WindowAnimation::Values{std::clamp(alpha, 0.0, 1.0), 0, 0, 0}, open->group->duration,
        open->group->timingFunction, open->scheduler, false);
    window_.alphaAnimation_ = animation;
    addToOpenAnimationGroup(animation);
    animation->start();
}

}  // namespace orb

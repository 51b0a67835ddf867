#include "platform/linux/FloatingWindow.h"

#include <QAbstractNativeEventFilter>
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
#include "platform/linux/X11Hints.h"

#include <xcb/xcb.h>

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

// Which of these top levels hold a window manager's client: the client
// itself or a frame around it (some window managers, i3 among them, make
// their frames override-redirect). A managed client carries WM_STATE; frames
// hold it a level or two down. Asked level by level, each level in one round trip.
std::vector<bool> holdClients(xcb_connection_t* c, const std::vector<xcb_window_t>& topLevels) {
    const xcb_atom_t wmState = x11::atom("WM_STATE");
    std::vector<bool> holds(topLevels.size(), false);
    std::vector<std::pair<std::size_t, xcb_window_t>> level;
    for (std::size_t i = 0; i < topLevels.size(); ++i) level.emplace_back(i, topLevels[i]);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> props;
        for (const auto& [index, window] : level)
            props.push_back(xcb_get_property(c, 0, window, wmState, XCB_ATOM_ANY, 0, 0));
        std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> trees;
        for (std::size_t k = 0; k < level.size(); ++k) {
            xcb_get_property_reply_t* r = xcb_get_property_reply(c, props[k], nullptr);
            if (r && r->type != XCB_ATOM_NONE) holds[level[k].first] = true;
            std::free(r);
            if (!holds[level[k].first] && depth < 2) trees.emplace_back(level[k].first, xcb_query_tree(c, level[k].second));
        }
        level.clear();
        for (const auto& [index, cookie] : trees) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, cookie, nullptr);
            if (!tree) continue;
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) level.emplace_back(index, kids[i]);
            std::free(tree);
        }
    }
    return holds;
}

}  // namespace

// X11 has no window levels, and an unmanaged window has no window manager to
// keep it in place: these windows place themselves. They stand directly above
// the highest managed window (a window manager's client or frame; with none,
// any top level that is not override-redirect), in the order of their levels;
// with no managed window at all, below every other window. Any other unmanaged
// window above that one (a menu, a notification, a lock screen, another orb)
// stays above ours: it does the same for itself, is short-lived, or must not be
// covered (most lock screens never raise themselves again).
//
// X puts a new window on top and a window keeps its place while unmapped, so
// each is placed before it maps. The root's stacking events (a child
// configured, mapped, circulated or reparented to the root) tell when a
// managed window may have come above ours; they are restacked only if one
// did. Our own restacking is ignored, so nothing loops and nothing runs at rest.
class FloatingWindowStacking final : public QObject, public QAbstractNativeEventFilter {
public:
    static FloatingWindowStacking* watch() {
        static QPointer<FloatingWindowStacking> instance;
        if (!instance && x11::available()) instance = new FloatingWindowStacking;
        return instance;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        std::uint32_t window = 0;
        switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            // The root's own configuration is Qt's (screen changes), as before.
            if (e->event != root_ || e->window == root_) return false;
            window = e->window;
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (e->event != root_) return false;
            window = e->window;
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
            if (e->event != root_) return false;
            if (e->place != XCB_PLACE_ON_TOP) return true;
            window = e->window;
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (e->event != root_) return false;
            if (e->parent != root_) return true;
            window = e->window;
            break;
        }
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_GRAVITY_NOTIFY:
            // Selected on the root by us alone; nothing for Qt, nothing covers ours.
            return reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->event == root_;
        default:
            return false;
        }
        // Override-redirect ones too: some window managers' frames are.
        if (!isOurs(window)) scheduleCheck();
        // Qt selects none of these on the root; it would take a child's
        // configuration for a change of the screens.
        return true;
    }

    // Puts our shown windows, and `showing` (about to map), in their place.
    // With `onlyIfMoved`, leaves them alone while they stand above every
    // managed window in their order: another program's unmanaged window
    // that put itself among them (another orb) is left there, or both would
    // restack without end.
    void place(const FloatingWindow* showing, bool onlyIfMoved) {
        std::vector<xcb_window_t> ours;
        for (FloatingWindow* w : byLevel()) {
            if (!w->isVisible() && w != showing) continue;
            ours.push_back(static_cast<xcb_window_t>(w->nativeWindowId()));
            if (w->pointerArea_ && w->pointerArea_->isMapped()) ours.push_back(w->pointerArea_->nativeId());
        }
        if (ours.empty()) return;
        xcb_connection_t* c = x11::connection();
        const bool windowManager = x11::selectionOwner("WM_S0") != XCB_WINDOW_NONE;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> stack;  // bottom to top
        stack.reserve(count);
        for (int i = 0; i < count; ++i) stack.emplace_back(children[i], xcb_get_window_attributes(c, children[i]));
        std::free(tree);
        // Other programs' mapped top levels, bottom to top, and where ours stand among them.
        std::vector<xcb_window_t> theirs;
        std::vector<bool> managed;
        std::vector<xcb_window_t> oursInStack;
        std::ptrdiff_t lowestOurs = -1;  // in `theirs`: how many of theirs stand below our lowest
        for (const auto& [window, cookie] : stack) {
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, cookie, nullptr);
            if (!a) continue;
            if (isOurs(window)) {
                if (std::find(ours.begin(), ours.end(), window) != ours.end()) {
                    oursInStack.push_back(window);
                    if (lowestOurs < 0) lowestOurs = std::ptrdiff_t(theirs.size());
                }
            } else if (a->map_state != XCB_MAP_STATE_UNMAPPED) {
                theirs.push_back(window);
                managed.push_back(!a->override_redirect);
            }
            std::free(a);
        }
        // With a window manager, only its clients and their frames count.
        if (windowManager) managed = holdClients(c, theirs);
        xcb_window_t cover = XCB_WINDOW_NONE;
        std::ptrdiff_t coverAt = -1;
        for (std::size_t i = 0; i < theirs.size(); ++i)
            if (managed[i]) cover = theirs[i], coverAt = std::ptrdiff_t(i);
        if (onlyIfMoved && oursInStack == ours && lowestOurs > coverAt) return;
        ++restacks_;
        xcb_window_t sibling = cover;
        for (xcb_window_t window : ours) {
            if (sibling == XCB_WINDOW_NONE) {
                const std::uint32_t bottom = XCB_STACK_MODE_BELOW;
                xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
            } else {
                const std::uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
                xcb_configure_window(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
            }
            sibling = window;
        }
        x11::flush();
    }

    int restacks() const { return restacks_; }

private:
    FloatingWindowStacking() : QObject(QCoreApplication::instance()), root_(x11::rootWindow()) {
        x11::selectEvents(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        x11::flush();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FloatingWindowStacking() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    // Our windows, lowest level first; within a level, the one last brought to the front last.
    static std::vector<FloatingWindow*> byLevel() {
        std::vector<FloatingWindow*> windows = allWindows();
        std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level_ < b->level_; });
        return windows;
    }

    static bool isOurs(std::uint32_t window) {
        for (FloatingWindow* w : allWindows()) {
            if (w->nativeWindowId() == window) return true;
            if (w->pointerArea_ && w->pointerArea_->nativeId() == window) return true;
        }
        return false;
    }

    void scheduleCheck() {
        if (checkPending_) return;
        checkPending_ = true;
        // Once for all the events of one pass (a window manager restacks in bursts).
        QMetaObject::invokeMethod(this, [this] {
            checkPending_ = false;
            place(nullptr, true);
        }, Qt::QueuedConnection);
    }

    const std::uint32_t root_;
    bool checkPending_ = false;
    int restacks_ = 0;
};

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

int FloatingWindow::stackingPasses() {
    const FloatingWindowStacking* stacking = FloatingWindowStacking::watch();
    return stacking ? stacking->restacks() : 0;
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

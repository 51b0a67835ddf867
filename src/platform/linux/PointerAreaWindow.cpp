#include "platform/linux/PointerAreaWindow.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <cmath>

#include "platform/linux/X11Hints.h"

namespace orb {
namespace {

Qt::MouseButton buttonOf(std::uint8_t detail) {
    switch (detail) {
        case 1: return Qt::LeftButton;
        case 2: return Qt::MiddleButton;
        case 3: return Qt::RightButton;
        case 8: return Qt::BackButton;
        case 9: return Qt::ForwardButton;
        default: return Qt::NoButton;
    }
}

Qt::MouseButtons buttonsOf(std::uint16_t state) {
    Qt::MouseButtons buttons;
    if (state & XCB_BUTTON_MASK_1) buttons |= Qt::LeftButton;
    if (state & XCB_BUTTON_MASK_2) buttons |= Qt::MiddleButton;
    if (state & XCB_BUTTON_MASK_3) buttons |= Qt::RightButton;
    return buttons;
}

Qt::KeyboardModifiers modifiersOf(std::uint16_t state) {
    Qt::KeyboardModifiers m;
    if (state & XCB_MOD_MASK_SHIFT) m |= Qt::ShiftModifier;
    if (state & XCB_MOD_MASK_CONTROL) m |= Qt::ControlModifier;
    if (state & XCB_MOD_MASK_1) m |= Qt::AltModifier;
    if (state & XCB_MOD_MASK_4) m |= Qt::MetaModifier;
    return m;
}

}  // namespace

PointerAreaWindow::PointerAreaWindow(QWidget& target) : QObject(&target), target_(&target) {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    id_ = xcb_generate_id(c);
    // Unmanaged: a window manager would frame it; never drawn: it has no pixels.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                           XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                           XCB_EVENT_MASK_LEAVE_WINDOW};
    xcb_create_window(c, 0, id_, x11::rootWindow(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    x11::flush();
    QCoreApplication::instance()->installNativeEventFilter(this);
    if (QWindow* window = target.windowHandle()) window->installEventFilter(this);
}

PointerAreaWindow::~PointerAreaWindow() {
    if (!id_) return;
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    if (xcb_connection_t* c = x11::connection()) {
        xcb_destroy_window(c, id_);
        x11::flush();
    }
}

void PointerAreaWindow::setArea(std::optional<QRect> area) {
    if (area == area_) return;
    area_ = area;
    update();
}

void PointerAreaWindow::setTargetVisible(bool visible) {
    if (visible == targetVisible_) return;
    targetVisible_ = visible;
    update();
}

void PointerAreaWindow::follow() {
    if (mapped_) {
        placed_ = QRect();
        update();
    }
}

void PointerAreaWindow::update() {
    xcb_connection_t* c = x11::connection();
    if (!id_ || !c || !target_) return;
    const bool wanted = targetVisible_ && area_.has_value();
    if (!wanted) {
        if (mapped_) xcb_unmap_window(c, id_);
        mapped_ = false;
        placed_ = QRect();
        x11::flush();
        return;
    }
    const QRect native = nativeArea();
    if (native != placed_ || !mapped_) {
        // Directly above the target, never on top of the stack: another
        // program's window above the target (a notification) keeps its
        // clicks, and it is in place before it maps.
        const std::uint32_t values[] = {std::uint32_t(native.x()), std::uint32_t(native.y()),
                                        std::uint32_t(native.width()), std::uint32_t(native.height()),
                                        static_cast<std::uint32_t>(target_->winId()), XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, id_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        placed_ = native;
    }
    if (!mapped_) xcb_map_window(c, id_);
    mapped_ = true;
    x11::flush();
}

bool PointerAreaWindow::pointerIsOverTarget() const {
    // The target is unmanaged: no window manager's frame stands between it and the root.
    const std::uint32_t under = x11::windowUnderPointer();
    return under && under == static_cast<std::uint32_t>(target_->winId());
}

bool PointerAreaWindow::eventFilter(QObject* watched, QEvent* event) {
    // The target's window left for this one, above it: to the target's views
    // the pointer has not left. The leave comes when it leaves this one.
    if (event->type() == QEvent::Leave && mapped_ && target_ && watched == target_->windowHandle() &&
        x11::windowUnderPointer() == id_)
        return true;
    return QObject::eventFilter(watched, event);
}

QRect PointerAreaWindow::nativeArea() const {
    // Where Qt puts the target in X pixels: its place from its screen's
    // origin and its size, each scaled and rounded.
    const qreal ratio = target_->devicePixelRatioF();
    const QScreen* screen = target_->screen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const QRect frame = target_->geometry();
    const QRect window(origin + (frame.topLeft() - origin) * ratio, frame.size() * ratio);
    // The area grown outward to whole pixels, so that a box at a fractional
    // pixel is covered to its last painted pixel; never beyond the window.
    const QRect area(QPoint(int(std::floor(area_->left() * ratio)), int(std::floor(area_->top() * ratio))),
                     QPoint(int(std::ceil((area_->left() + area_->width()) * ratio)) - 1,
                            int(std::ceil((area_->top() + area_->height()) * ratio)) - 1));
    return area.translated(window.topLeft()) & window;
}

QPointF PointerAreaWindow::logical(int rootX, int rootY) const {
    // The point whose square holds the pixel: Qt rounds to whole points to
    // find the view under the pointer, and at 2 pixels a point the last pixel
    // of a view would round to the next point, outside it.
    const qreal ratio = target_->devicePixelRatioF();
    return QPointF(std::floor(rootX / ratio), std::floor(rootY / ratio));
}

void PointerAreaWindow::deliver(std::function<void(QWindow*, const QPointF&)> send, QPointF global) {
    // Posted, not sent from here: Qt queues its own window-system events (the
    // pointer leaving another of our windows, just before it came here) and
    // delivers them after this filter returns; ours must come after those.
    QMetaObject::invokeMethod(
        this,
        [this, send = std::move(send), global] {
            if (!target_) return;
            if (QWindow* window = target_->windowHandle()) send(window, target_->mapFromGlobal(global));
        },
        Qt::QueuedConnection);
}

bool PointerAreaWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!id_ || !target_ || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    switch (type) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
            if (e->event != id_) return false;
            const QPointF global = logical(e->root_x, e->root_y);
            const bool press = type == XCB_BUTTON_PRESS;
            if (e->detail >= 4 && e->detail <= 7) {
                // The wheel: one notch per press, nothing on release.
                if (!press) return true;
                const QPoint delta = e->detail == 4   ? QPoint(0, 120)
                                     : e->detail == 5 ? QPoint(0, -120)
                                     : e->detail == 6 ? QPoint(120, 0)
                                                      : QPoint(-120, 0);
                const auto buttons = buttonsOf(e->state);
                const auto modifiers = modifiersOf(e->state);
                const auto time = e->time;
                deliver([=](QWindow* w, const QPointF& local) {
                    QWheelEvent wheel(local, global, QPoint(), delta, buttons, modifiers, Qt::NoScrollPhase, false);
                    wheel.setTimestamp(time);
                    QCoreApplication::sendEvent(w, &wheel);
                }, global);
                return true;
            }
            const Qt::MouseButton button = buttonOf(e->detail);
            // The state is the one before this event: the press adds its button, the release takes it.
            Qt::MouseButtons buttons = buttonsOf(e->state);
            if (press)
                buttons |= button;
            else
                buttons &= ~Qt::MouseButtons(button);
            const auto modifiers = modifiersOf(e->state);
            const auto time = e->time;
            deliver([=](QWindow* w, const QPointF& local) {
                QMouseEvent mouse(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, local, global,
                                  button, buttons, modifiers, QPointingDevice::primaryPointingDevice());
                mouse.setTimestamp(time);
                QCoreApplication::sendEvent(w, &mouse);
            }, global);
            return true;
        }
        case XCB_MOTION_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
            if (e->event != id_) return false;
            const QPointF global = logical(e->root_x, e->root_y);
            const auto buttons = buttonsOf(e->state);
            const auto modifiers = modifiersOf(e->state);
            const auto time = e->time;
            deliver([=](QWindow* w, const QPointF& local) {
                QMouseEvent mouse(QEvent::MouseMove, local, local, global, Qt::NoButton, buttons, modifiers,
                                  QPointingDevice::primaryPointingDevice());
                mouse.setTimestamp(time);
                QCoreApplication::sendEvent(w, &mouse);
            }, global);
            return true;
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
            if (e->event != id_) return false;
            // Crossings caused by someone else's grab are no entry or exit of the pointer.
            if (e->mode == XCB_NOTIFY_MODE_GRAB && type == XCB_ENTER_NOTIFY) return true;
            if (e->mode == XCB_NOTIFY_MODE_UNGRAB && type == XCB_LEAVE_NOTIFY) return true;
            const QPointF global = logical(e->root_x, e->root_y);
            if (type == XCB_ENTER_NOTIFY) {
                deliver([=](QWindow* w, const QPointF& local) {
                    QEnterEvent enter(local, local, global, QPointingDevice::primaryPointingDevice());
                    QCoreApplication::sendEvent(w, &enter);
                }, global);
            } else {
                // Into the target's own window, below: the pointer is still
                // over the target, which has the X server's entry now.
                if (pointerIsOverTarget()) return true;
                deliver([](QWindow* w, const QPointF&) {
                    QEvent leave(QEvent::Leave);
                    QCoreApplication::sendEvent(w, &leave);
                }, global);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace orb

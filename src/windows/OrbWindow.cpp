/*
 * Implements the panel's vertical drag. A filter on the native window sees each mouse event first
 * and passes it to sendEvent. sendEvent records the press and turns left-button motion past a
 * 5-pixel threshold into a drag. The drag moves the window along y inside the screen's visible
 * frame and swallows the release that ends it. Qt must still see that release, so an
 * application-wide filter is installed briefly to drop it before it reaches the views.
 */
#include "windows/OrbWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/linux/Screens.h"
#include "windows/OrbHostingView.h"

namespace orb {
namespace {

FloatingWindowSettings panelSettings() {
    FloatingWindowSettings s;
    s.contentRect = Rect{{0, 0}, {10, 76}};
    s.level = kFloatingWindowLevel;
    s.ignoresMouseEvents = false;
    s.joinsAllSpaces = true;
    s.hasShadow = false;
    s.alphaValue = 1;
    return s;
}

}  // namespace

OrbWindow::OrbWindow(WindowScreens screens) : FloatingWindow(panelSettings()), screens_(std::move(screens)) {
    setObjectName(QStringLiteral("OrbWindow"));
    // Pointer motion reaches the views for their hover states.
    setMouseTracking(true);
    // Every event for the window passes the native window first, before Qt
    // hands it to the view under the pointer.
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
}

// A leftover application-wide filter is removed here so it does not outlive the window.
OrbWindow::~OrbWindow() { hideReleaseFromViews(false); }

void OrbWindow::setContentView(OrbHostingView* view) {
    if (contentView_ == view) return;
    delete contentView_;
    contentView_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
}

std::optional<double> OrbWindow::contentHeight() const {
    if (!contentView_) return std::nullopt;
    return contentView_->height();
}

void OrbWindow::resizeEvent(QResizeEvent* event) {
    FloatingWindow::resizeEvent(event);
    if (contentView_) contentView_->setGeometry(rect());
}

bool OrbWindow::eventFilter(QObject* watched, QEvent* event) {
    // This branch is for events on the native QWindow; the else branch handles events that the
    // application-wide filter catches on any widget.
    if (watched == windowHandle()) {
        if (event->type() == QEvent::MouseButtonRelease && isDragging_) {
            // Qt must see the release to end its own press (else later hovers
            // keep going to the pressed view); only the views must not.
            sendEvent(event);
            hideReleaseFromViews(true);
            return false;
        }
        if (sendEvent(event)) return true;
    } else if (hidingRelease_ && event->type() == QEvent::MouseButtonRelease && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->window() == this) {
        // The first release that reaches a widget of this window after a drag is dropped, and the
        // application filter comes off at once so later events pass.
        hideReleaseFromViews(false);
        return true;
    }
    return FloatingWindow::eventFilter(watched, event);
}

void OrbWindow::hideReleaseFromViews(bool hide) {
    if (hide == hidingRelease_) return;
    hidingRelease_ = hide;
    if (hide)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

double OrbWindow::pointerY(const QMouseEvent& event) {
    return ScreenCoordinates::current().toScreen(event.globalPosition()).y;
}

bool OrbWindow::sendEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        if (mouse.button() != Qt::LeftButton) return false;
        // A new press clears any release that is still waiting to be hidden from an earlier drag.
        hideReleaseFromViews(false);
        dragStartMouseY_ = pointerY(mouse);
        // The press position and the window's y are the drag's base; each later move is measured
        // from them, not from the previous move.
        dragStartWindowY_ = frame().origin.y;
        isDragging_ = false;
        return false;
    }
    case QEvent::MouseMove: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        if (!(mouse.buttons() & Qt::LeftButton)) return false;
        return leftMouseDragged(mouse);
    }
    case QEvent::MouseButtonRelease: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        if (mouse.button() != Qt::LeftButton) return false;
        // The release that ends a drag is not a click.
        const bool swallow = isDragging_;
        isDragging_ = false;
        return swallow;
    }
    default:
        return false;
    }
}

bool OrbWindow::leftMouseDragged(const QMouseEvent& event) {
    const double delta = pointerY(event) - dragStartMouseY_;
    if (!isDragging_) {
        // For example, 4 pixels of motion stays a click, while 5 pixels starts the drag and the
        // window moves the full 5 pixels, not just the excess.
        if (std::abs(delta) < dragThreshold) return false;
        isDragging_ = true;
    }
    const double target = dragStartWindowY_ + delta;
    // The window's own screen is tried first, then the main screen; with neither, the move is
    // still swallowed but the window stays put.
    std::optional<Screen> screen = screens_.of ? screens_.of(*this) : std::nullopt;
    if (!screen && screens_.main) screen = screens_.main();
    if (!screen) return true;
    const Rect& v = screen->visibleFrame;
    const double h = frame().size.height;
    // For example, with a visible frame at y 0 and height 800 and a window 76 high, targets of -30
    // and 900 become 0 and 724.
    const double y = std::max(v.origin.y, std::min(v.origin.y + v.size.height - h, target));
    setFrameOrigin(Point{frame().origin.x, y});
    return true;
}

}  // namespace orb

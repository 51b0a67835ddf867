/*
 * Handles the pointer input of a custom-painted view. Mouse tracking drives hover through hitTest,
 * and a left press accepted inside the hit shape arms a tap that a release inside it fires.
 * Turning hit testing off makes the widget transparent to mouse events. Every hover report goes
 * through setHovered, which records the reporting view in a file-wide pointer for the length of
 * the callback.
 */
#include "views/kit/InteractiveView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <utility>

namespace orb::kit {
namespace {
// Restored rather than cleared after each report, so a hover report made from inside another
// view's callback hands the outer view back when it ends.
InteractiveView* reporting = nullptr;  // main thread only
}  // namespace

InteractiveView* InteractiveView::reportingHover() { return reporting; }

InteractiveView::InteractiveView(QWidget* parent) : QWidget(parent) {
    // Tracking delivers moves with no button held, which hover needs; hover here comes from move
    // events and hitTest, not from Qt's hover attribute.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

void InteractiveView::setOnHoverChange(std::function<void(bool)> onHoverChange) {
    onHoverChange_ = std::move(onHoverChange);
}

void InteractiveView::setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

void InteractiveView::setHitShape(std::optional<QPainterPath> shape) { hitShape_ = std::move(shape); }

bool InteractiveView::hitTest(const QPointF& point) const {
    if (!hitTesting_) return false;
    // A set shape replaces the rectangle entirely: a point inside the rectangle but outside the
    // shape misses.
    if (hitShape_) return hitShape_->contains(point);
    return QRectF(rect()).contains(point);
}

void InteractiveView::setHitTestingEnabled(bool enabled) {
    if (enabled == hitTesting_) return;
    hitTesting_ = enabled;
    // Drops a press in progress so a later release cannot tap; hovered_ is left as it stands,
    // which is why no leave is reported.
    pressed_ = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

QRectF InteractiveView::frameInWindow() const {
    const QWidget* top = window();
    const QPoint origin = top == this ? QPoint() : mapTo(top, QPoint(0, 0));
    return QRectF(origin, QSizeF(size()));
}

void InteractiveView::performTap() {
    if (hitTesting_ && onTap_) onTap_();
}

void InteractiveView::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    if (!onHoverChange_) return;
    InteractiveView* const outer = std::exchange(reporting, this);
    onHoverChange_(hovered);
    reporting = outer;
}

void InteractiveView::enterEvent(QEnterEvent* event) {
    // Entering the rectangle need not mean entering the shape, so hover follows the hit test at
    // the entry point.
    if (hitTesting_) setHovered(hitTest(event->position()));
    QWidget::enterEvent(event);
}

void InteractiveView::leaveEvent(QEvent* event) {
    if (hitTesting_) setHovered(false);
    QWidget::leaveEvent(event);
}

void InteractiveView::mouseMoveEvent(QMouseEvent* event) {
    if (hitTesting_) setHovered(hitTest(event->position()));
    // Moves outside the shape are ignored so they propagate to the parent widget.
    if (!hitTest(event->position())) event->ignore();
}

void InteractiveView::mousePressEvent(QMouseEvent* event) {
    // Only a left press inside the shape is accepted; any other press is ignored and propagates to
    // the parent widget.
    if (event->button() == Qt::LeftButton && hitTest(event->position())) {
        pressed_ = true;
        event->accept();
        return;
    }
    event->ignore();
}

void InteractiveView::mouseReleaseEvent(QMouseEvent* event) {
    // A release with no press of ours before it, such as one that began outside the shape, is
    // passed on.
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    event->accept();
    // A release outside the shape still clears the press but does not tap, so dragging off the
    // view cancels the tap.
    if (hitTest(event->position()) && onTap_) onTap_();
}

}  // namespace orb::kit

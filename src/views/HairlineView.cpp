#include "views/HairlineView.h"

#include <QPainter>

#include "views/kit/Drawing.h"

namespace orb {

HairlineView::HairlineView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HairlineView::setFill(const QRectF& frame, const QColor& color) {
    if (frame == frame_ && color == color_) return;
    frame_ = frame;
    color_ = color;
    // A point of room above and below: snapping may move an edge by up to half a device pixel.
    setGeometry(frame.adjusted(0, -1, 0, 1).toAlignedRect());
    update();
}

void HairlineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF local = frame_.translated(-QPointF(pos()));
    p.fillRect(kit::snappedHairline(p, local), color_);
}

}  // namespace orb

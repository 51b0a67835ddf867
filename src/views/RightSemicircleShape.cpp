#include "views/RightSemicircleShape.h"

namespace orb {

QPainterPath RightSemicircleShape::path(const QRectF& rect) const {
    const double w = rect.width();
    const double cy = rect.height() * 0.5;
    QPainterPath p;
    // Qt measures arc angles counter-clockwise on screen: 270 is the bottom
    // point, and a sweep of -180 runs through the leftmost point to the top.
    p.moveTo(w, cy + w);
    p.arcTo(QRectF(0, cy - w, 2 * w, 2 * w), 270, -180);
    p.closeSubpath();
    return p;
}

}  // namespace orb

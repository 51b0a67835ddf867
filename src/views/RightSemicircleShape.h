#pragma once
#include <QPainterPath>
#include <QRectF>

namespace orb {

// The narrow orb's outline: a half disc of radius = the rectangle's width,
// flat side on x = width, bulging left to x = 0. Only the rectangle's size
// counts; its origin is ignored, and the height never limits the disc.
struct RightSemicircleShape {
    QPainterPath path(const QRectF& rect) const;
};

}  // namespace orb

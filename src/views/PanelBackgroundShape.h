#pragma once
#include <QPainterPath>
#include <QRectF>

namespace orb {

// The wide panels' outline: the whole rectangle, its two left corners
// rounded with radius 20 (continuous corners), its right corners square.
struct PanelBackgroundShape {
    static constexpr double leftCornerRadius = 20;
    QPainterPath path(const QRectF& rect) const;
};

}  // namespace orb

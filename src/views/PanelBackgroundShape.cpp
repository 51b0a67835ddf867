/*
 * Builds the panel outline: continuous rounded corners of leftCornerRadius on the left, square
 * corners on the right.
 */
#include "views/PanelBackgroundShape.h"

#include "views/kit/Drawing.h"

namespace orb {

QPainterPath PanelBackgroundShape::path(const QRectF& rect) const {
    return kit::continuousRoundedRect(
        rect, kit::CornerRadii{leftCornerRadius, 0, 0, leftCornerRadius});
}

}  // namespace orb

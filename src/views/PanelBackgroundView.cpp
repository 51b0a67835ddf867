/*
 * Paints the fixed-size panel background: PanelBackgroundShape filled with the colour its panel
 * style chooses. setStyle repaints only when the style changes.
 */
#include "views/PanelBackgroundView.h"

#include <QPainter>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/PanelBackgroundShape.h"

namespace orb {

PanelBackgroundView::PanelBackgroundView(PanelStyle style, QWidget* parent)
    : QWidget(parent), style_(style) {
    setFixedSize(viewWidth, viewHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PanelBackgroundView::setStyle(PanelStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

QColor PanelBackgroundView::backgroundColor(PanelStyle style) {
    // Only light picks the state-7 colour; every other style gets the panel background colour.
    return toQColor(style == PanelStyle::light ? OrbColors::state7PanelColor()
                                               : OrbColors::panelBackgroundColor());
}

void PanelBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor(style_));
    // The shape is drawn in the fixed viewWidth × viewHeight frame, not in the widget's rect.
    painter.drawPath(PanelBackgroundShape{}.path(QRectF(0, 0, viewWidth, viewHeight)));
}

}  // namespace orb

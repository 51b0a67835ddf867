#include "views/PanelText.h"

#include <QPainter>
#include <algorithm>

#include "views/kit/Accessibility.h"

namespace orb {

PanelText::PanelText(const QString& identifier, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    kit::setAccessibilityIdentifier(this, identifier);
}

bool PanelText::setText(const QString& text) {
    if (text == text_) return false;
    text_ = text;
    kit::setAccessibilityLabel(this, text_);
    update();
    return relayout();
}

bool PanelText::setStyle(const kit::TextStyle& style, double opacity) {
    const bool same = style.font == style_.font && style.color == style_.color && style.tracking == style_.tracking &&
                      style.lineSpacing == style_.lineSpacing && style.lineLimit == style_.lineLimit &&
                      opacity == opacity_;
    if (same) return false;
    style_ = style;
    opacity_ = opacity;
    update();
    return relayout();
}

bool PanelText::setAvailableWidth(double width) {
    if (width == width_) return false;
    width_ = width;
    update();
    return relayout();
}

bool PanelText::relayout() {
    const QSizeF before = layout_.size;
    layout_ = kit::layoutText(text_, style_, width_);
    return layout_.size != before;
}

void PanelText::setFrame(const QRectF& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    // The widget spans the whole available width (and a point more for an
    // overhanging glyph), so a text that changes its width in place repaints
    // only itself: nothing is exposed around it.
    const double span = std::max(frame.width(), width_) + 1;
    const QRect covering = QRectF(frame.topLeft(), QSizeF(span, frame.height())).toAlignedRect();
    if (covering != geometry()) setGeometry(covering);
    update();
}

void PanelText::paintEvent(QPaintEvent*) {
    // Drawn directly, not through a cached layer: glyphs blended onto what is
    // below keep the same weight as all other text.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(frame_.topLeft() - QPointF(pos()));
    p.setOpacity(opacity_);
    kit::drawText(p, QRectF(QPointF(0, 0), QSizeF(width_, frame_.height())), text_, style_);
}

}  // namespace orb

/*
 * Fills an OrbShape with a solid colour or a linear gradient and caches the result in a
 * kit::FlattenedLayer. The cache is drawn again only when the style, the size or the pixel ratio
 * changes. OrbShellView is a widget that paints such a layer over its whole size at an adjustable
 * opacity.
 */
#include "views/OrbShellView.h"

#include <QPainter>

namespace orb {

QColor toQColor(const OrbColor& c) {
    // fromRgbF takes each component in 0 to 1.
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

OrbShellStyle OrbShellStyle::navySolid() { return {Solid{OrbColor::fromHex("#000637")}}; }

OrbShellStyle OrbShellStyle::purpleGradient() {
    return {Gradient{{{OrbColors::gradientTop(), 0.0},
                      {OrbColors::gradientCenter(), 0.5},
                      {OrbColors::gradientBottom(), 1.0}},
                     QPointF(0.5, 0),
                     QPointF(0.5, 1)}};
}

OrbShellLayer::OrbShellLayer(OrbShape shape, OrbShellStyle style)
    : shape_(std::move(shape)), style_(std::move(style)) {
    setShadow(std::nullopt);  // a fresh layer would otherwise carry the default shadow
}

void OrbShellLayer::setStyle(OrbShellStyle style) {
    // An equal style leaves the cached image valid.
    if (style == style_) return;
    style_ = std::move(style);
    dirty_ = true;
}

void OrbShellLayer::setShadow(std::optional<kit::FlattenedLayer::Shadow> shadow) {
    // No shadow is stored as a fully transparent shadow with its other fields zero or default.
    layer_.setShadow(shadow.value_or(kit::FlattenedLayer::Shadow{QColor(0, 0, 0, 0), 0, {}}));
}

void OrbShellLayer::fill(QPainter& painter, const QRectF& rect, const OrbShape& shape,
                         const OrbShellStyle& style) {
    const QPainterPath path = shape(rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    if (const auto* solid = std::get_if<OrbShellStyle::Solid>(&style.fill)) {
        painter.setBrush(toQColor(solid->color));
    } else {
        // Not solid means gradient, the variant's only other alternative.
        const auto& g = std::get<OrbShellStyle::Gradient>(style.fill);
        std::vector<kit::GradientStop> stops;
        for (const auto& s : g.stops) stops.push_back({s.location, toQColor(s.color)});
        painter.setBrush(kit::linearGradient(rect, stops, g.startPoint, g.endPoint));
    }
    painter.drawPath(path);
    painter.restore();
}

void OrbShellLayer::paint(QPainter& painter, const QPointF& topLeft, const QSizeF& size, double opacity) {
    // A painter without a device counts as ratio 1.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Example: the same size at ratio 2 after ratio 1 draws the image once more, counted in
    // renders_; later frames at ratio 2 reuse it.
    if (dirty_ || size != size_ || ratio != ratio_) {
        size_ = size;
        ratio_ = ratio;
        dirty_ = false;
        ++renders_;
        layer_.setContent(size, ratio, [this, size](QPainter& p) {
            // The lambda reads shape_ and style_ through this.
            fill(p, QRectF(QPointF(0, 0), size), shape_, style_);
        });
    }
    // Zero or negative opacity skips drawing, but the image above is still kept up to date.
    if (opacity <= 0) return;
    layer_.paint(painter, topLeft, opacity);
}

OrbShellView::OrbShellView(OrbShape shape, OrbShellStyle style, QWidget* parent)
    : QWidget(parent), layer_(std::move(shape), std::move(style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void OrbShellView::setOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

void OrbShellView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layer_.paint(painter, QPointF(0, 0), QSizeF(size()), opacity_);
}

}  // namespace orb

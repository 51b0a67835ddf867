#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>
#include <functional>
#include <vector>

namespace orb::kit {

// Radii of the four corners, clockwise from the top-left.
struct CornerRadii {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    static CornerRadii all(double r) { return {r, r, r, r}; }
    bool operator==(const CornerRadii&) const = default;
};

// A rectangle with continuous corners: the curvature builds up from the
// straight edge into the corner rather than a circular arc meeting it. Each
// radius is limited to half the shorter side; at that limit the corner is a
// plain circular arc, so a square with radius half its side is a disc.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
QPainterPath continuousRoundedRect(const QRectF& rect, const CornerRadii& radii);

// A circle (for symmetric outlines that start at the rightmost point and run clockwise).
QPainterPath circlePath(const QPointF& centre, double radius);

// The pen of every stroke: flat (butt) ends, mitred joins, miter limit 10.
QPen strokePen(const QColor& color, double width);

// The part of an outline between the fractions `from` and `to` of its length
// (0 <= from <= to <= 1), measured from its first point along its direction.
QPainterPath trimmedPath(const QPainterPath& path, double from, double to);

// A linear gradient with stops, start and end given as unit points of `rect`.
struct GradientStop {
    double location;
    QColor color;
};
QLinearGradient linearGradient(const QRectF& rect, const std::vector<GradientStop>& stops,
                               QPointF unitStart, QPointF unitEnd);

// Text: the font is sized in pixels. Tracking is the extra advance after every
// character (negative: closer); lineSpacing the extra space between lines,
// which are each the font's full line height (leading included) tall;
// lineLimit 0 means no limit; text beyond the limit is cut at its end with an
// ellipsis ("…"). The text is shown verbatim: a line feed (or CR LF, or a lone
// CR) starts a new line, and an empty line keeps its full height.
struct TextStyle {
    QFont font;
    QColor color = Qt::black;
    double tracking = 0;
    double lineSpacing = 0;
    int lineLimit = 0;
};

struct TextLayoutResult {
    QSizeF size;         // of the laid-out text
    int lines = 0;
    bool truncated = false;
    QStringList lineTexts;  // the visible text of each line, ellipsis included
    double linePitch = 0;   // from one line's top to the next one's
    double baseline = 0;    // from a line's top to its baseline
};

// Lays `text` out within `width` (unbounded when <= 0).
TextLayoutResult layoutText(const QString& text, const TextStyle& style, double width);
// Draws `text` laid out within rect.width(), top-aligned in rect, each line
// aligned horizontally by `alignment` (Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight).
TextLayoutResult drawText(QPainter& painter, const QRectF& rect, const QString& text,
                          const TextStyle& style, Qt::Alignment alignment = Qt::AlignLeft);

// The pixel ratio of what the painter really draws on: when a parent is
// rendered into an image, a child's painter is redirected there from the widget.
double targetPixelRatio(QPainter& painter);

// `rect` with its top and bottom moved to the nearest device-pixel edges of
// the painter's target, at least one device pixel apart: a horizontal hairline
// stays one crisp row at every pixel ratio and offset instead of two faint ones.
QRectF snappedHairline(QPainter& painter, const QRectF& rect);

// Draws `text` in `font` at `pixelSize` pixels, fractions kept (12.8 stays
// 12.8): Qt's font engines take whole pixels, so the text is set ten times
// larger, unhinted, and drawn scaled down. `flags` as for QPainter::drawText.
void drawTextAtPixelSize(QPainter& painter, const QRectF& rect, int flags, const QString& text, QFont font,
                         double pixelSize);

// Renders `draw` into a transparent offscreen image of `size` points at the
// device pixel ratio (premultiplied ARGB, gamma-encoded sRGB), so that
// opacity and shadows act on the finished drawing as one layer.
QImage renderLayer(const QSizeF& size, double devicePixelRatio,
                   const std::function<void(QPainter&)>& draw);

// Draws a flattened layer at `topLeft` with `opacity` applied to it as a whole.
void drawLayer(QPainter& painter, const QPointF& topLeft, const QImage& layer, double opacity = 1);

// A Gaussian blur of an image's alpha, tinted with `color`: the shadow (or
// glow) of a layer. `radius` in points; the result is larger than the source
// by `radius * 2` (scaled by the source's device pixel ratio) on every side.
QImage shadowImage(const QImage& layer, const QColor& color, double radius);

// A flattened drawing with an optional shadow, rebuilt only when its content
// changes: call setContent() when what it draws changes (or its size), and
// paint() on every frame; opacity and offsets cost nothing to change.
class FlattenedLayer {
public:
    struct Shadow {
        QColor color = QColor(0, 0, 0, 85);
        double radius = 0;
        QPointF offset;
        bool operator==(const Shadow&) const = default;
    };

    void setContent(const QSizeF& size, double devicePixelRatio,
                    std::function<void(QPainter&)> draw);
    // Empty radius or transparent colour: no shadow.
    void setShadow(const Shadow& shadow);
    // Draws the layer over its shadow at `topLeft` (the layer's own corner);
    // `opacity` fades the two as one, so the shadow never shows through.
    void paint(QPainter& painter, const QPointF& topLeft, double opacity = 1) const;

    const QImage& image() const { return layer_; }
    const QImage& shadow() const { return shadowImage_; }
    // How often the blur was computed (for tests).
    int blurCount() const { return blurs_; }

private:
    void rebuildShadow();
    void rebuildComposite();
    QImage layer_;
    QImage shadowImage_;
    QImage composite_;        // shadow and layer together
    QPointF compositeOrigin_;  // of the composite, relative to the layer's corner
    Shadow shadow_;
    int blurs_ = 0;
};

}  // namespace orb::kit

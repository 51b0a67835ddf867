/*
 * Painting helpers shared by the kit's views: smooth-cornered rectangle and circle paths, pens,
 * partial paths, gradients in rect-relative units, wrapped and elided text, hairline snapping,
 * offscreen layers and blurred shadows. drawText lays lines out with layoutText and then paints
 * them one baseline apart, so both agree on line count, truncation and size. Layers are rendered
 * once into premultiplied images by renderLayer and painted back with drawLayer. FlattenedLayer
 * keeps three images: its content, the blurred silhouette made by shadowImage, and both combined.
 * setContent reblurs, setShadow reblurs only when radius or colour change and otherwise just
 * recombines, and paint draws the combination when there is one.
 */
#include "views/kit/Drawing.h"

#include <QPaintEngine>
#include <QPainterPathStroker>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orb::kit {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
// How far the corner curve reaches into the edges beyond the radius when
// there is room: 60 % more.
constexpr double kSmoothing = 0.6;

// A corner's local axes: s runs along the incoming edge from the point where the curve leaves it,
// t along the outgoing edge; at(reach, reach) is therefore the point reach past the corner on the
// outgoing edge.
struct Frame {
    QPointF origin, along, across;  // corner's start, unit travel direction, unit turn direction
    QPointF at(double s, double t) const { return origin + along * s + across * t; }
};

// One corner: from the point where the curve leaves the incoming edge to the
// point where it joins the outgoing edge; a circular arc in the middle, eased
// into the edges by a cubic on each side.
void addCorner(QPainterPath& path, const QPointF& corner, const QPointF& along, const QPointF& across,
               double radius, double budget) {
    // A zero or negative radius gives a sharp corner: the edge runs straight into it.
    if (radius <= 0) {
        path.lineTo(corner);
        return;
    }
    // Neither radius nor reach may exceed half the shorter side, so the curves of adjacent corners
    // never overlap on an edge.
    radius = std::min(radius, budget);
    double smoothing = kSmoothing;
    double reach = (1 + smoothing) * radius;
    // Without room for the full reach the easing shrinks first: radius 10 in a budget of 12 would
    // reach 16, so smoothing drops to 0.2 and reach to 12. When the radius fills the whole budget
    // smoothing is 0 and the corner is a plain quarter circle.
    if (reach > budget) {
        smoothing = std::max(0.0, budget / radius - 1);
        reach = (1 + smoothing) * radius;
    }
    // More smoothing leaves less of the 90° turn to the circular arc: 36° at the default 0.6. The
    // arc's chord lies at 45°, so arcChord is its extent along each axis, √2·r·sin(θ/2).
    const double arcMeasure = 90 * (1 - smoothing);
    const double arcChord = std::sin(arcMeasure / 2 * kDegree) * radius * std::numbers::sqrt2;
    const double alpha = (90 - arcMeasure) / 2;
    const double p3p4 = radius * std::tan(alpha / 2 * kDegree);
    const double beta = 45 * smoothing;
    const double c = p3p4 * std::cos(beta * kDegree);
    const double d = c * std::tan(beta * kDegree);
    // b is chosen so that a + b + c + arcChord + d equals reach, with a twice b; the outgoing
    // cubic then mirrors the incoming one about the corner's diagonal. With radius 10 and
    // smoothing 0.6: reach 16, arcChord ≈ 4.37, c ≈ 2.14, d ≈ 1.09, b ≈ 2.80, a ≈ 5.60.
    const double b = (reach - arcChord - c - d) / 3;
    const double a = 2 * b;

    const Frame f{corner - along * reach, along, across};
    path.lineTo(f.at(0, 0));
    const QPointF arcStart = f.at(a + b + c, d);
    const QPointF arcEnd = f.at(a + b + c + arcChord, d + arcChord);
    path.cubicTo(f.at(a, 0), f.at(a + b, 0), arcStart);
    // The arc as one cubic: handles along the tangents, 4/3 tan(θ/4) r long.
    const double theta = arcMeasure * kDegree;
    if (theta > 1e-9) {
        const double handle = 4.0 / 3.0 * std::tan(theta / 4) * radius;
        // The arc's tangents continue the easing cubics: t1 runs from the incoming cubic's last
        // handle to the arc start, t2 from the arc end to the outgoing cubic's first handle, so
        // the outline has no kink.
        QPointF t1 = arcStart - f.at(a + b, 0);
        QPointF t2 = f.at(a + b + c + arcChord + d, d + arcChord + c) - arcEnd;
        auto unit = [](QPointF v) {
            const double n = std::hypot(v.x(), v.y());
            return n > 0 ? v / n : v;
        };
        if (c <= 0) {  // no easing: tangents are the edges themselves
            t1 = along;
            t2 = across;
        }
        path.cubicTo(arcStart + unit(t1) * handle, arcEnd - unit(t2) * handle, arcEnd);
    }
    const QPointF end = f.at(reach, reach);
    path.cubicTo(f.at(a + b + c + arcChord + d, d + arcChord + c),
                 f.at(a + b + c + arcChord + d, d + arcChord + b + c), end);
}

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    return continuousRoundedRect(rect, CornerRadii::all(radius));
}

QPainterPath continuousRoundedRect(const QRectF& r, const CornerRadii& radii) {
    QPainterPath path;
    // An empty rect yields an empty path.
    if (r.isEmpty()) return path;
    const double budget = std::min(r.width(), r.height()) / 2;
    const double tl = std::clamp(radii.topLeft, 0.0, budget);
    // The path starts where the top-left corner's curve meets the top edge: that corner's reach,
    // (1 + kSmoothing)·radius capped at budget as addCorner computes it, or the corner itself for
    // radius 0. The four corners then run clockwise on screen, the last ending back at this point.
    // For a 100×40 rect with radius 10 each reach is 16, leaving 68 of straight top edge.
    path.moveTo(r.left() + std::min(budget, (1 + kSmoothing) * tl) * (tl > 0), r.top());
    addCorner(path, r.topRight(), {1, 0}, {0, 1}, radii.topRight, budget);
    addCorner(path, r.bottomRight(), {0, 1}, {-1, 0}, radii.bottomRight, budget);
    addCorner(path, r.bottomLeft(), {-1, 0}, {0, -1}, radii.bottomLeft, budget);
    addCorner(path, r.topLeft(), {0, -1}, {1, 0}, radii.topLeft, budget);
    path.closeSubpath();
    return path;
}

QPainterPath circlePath(const QPointF& centre, double radius) {
    QPainterPath path;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Starts at the rightmost point and, like continuousRoundedRect, runs clockwise on screen.
    path.moveTo(centre.x() + radius, centre.y());
    // Qt's angles turn counter-clockwise on screen: a negative sweep runs clockwise.
    path.arcTo(box, 0, -360);
    path.closeSubpath();
    return path;
}

QPen strokePen(const QColor& color, double width) {
    // Flat caps end strokes exactly at their endpoints; a miter limit of 10 rather than Qt's
    // default of 2 lets joins at sharper angles stay pointed.
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

QPainterPath trimmedPath(const QPainterPath& path, double from, double to) {
    // from and to are fractions of path.length(), clamped to 0…1; to at or below from gives an
    // empty path rather than wrapping round.
    from = std::clamp(from, 0.0, 1.0);
    to = std::clamp(to, 0.0, 1.0);
    QPainterPath out;
    if (to <= from || path.isEmpty()) return out;
    const double total = path.length();
    if (total <= 0) return out;
    // Walk the flattened outline; fine enough for strokes of a few points.
    const auto polygons = path.toSubpathPolygons();
    // Distances are then measured along the flattened polygons. For a 100-long path trimmed to
    // 0.25…0.5, a segment spanning 20…40 starts its piece at (25 − 20)/20, a quarter of the way
    // along, and ends at its own end.
    const double start = from * total, end = to * total;
    double walked = 0;
    bool drawing = false;
    for (const auto& poly : polygons) {
        for (int i = 1; i < poly.size(); ++i) {
            const QPointF a = poly[i - 1], b = poly[i];
            const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
            const double s0 = walked, s1 = walked + len;
            walked = s1;
            // Segments wholly before the start, and zero-length ones that would divide by zero,
            // are skipped; the first segment beginning past the end stops the walk.
            if (s1 < start || len <= 0) continue;
            if (s0 > end) return out;
            const QPointF p0 = s0 >= start ? a : a + (b - a) * ((start - s0) / len);
            const QPointF p1 = s1 <= end ? b : a + (b - a) * ((end - s0) / len);
            // Each piece begins with moveTo, and drawing is reset per subpath, so trimmed subpaths
            // stay separate instead of being joined by a line.
            if (!drawing) {
                out.moveTo(p0);
                drawing = true;
            }
            out.lineTo(p1);
        }
        drawing = false;
    }
    return out;
}

QLinearGradient linearGradient(const QRectF& rect, const std::vector<GradientStop>& stops,
                               QPointF unitStart, QPointF unitEnd) {
    // Positions are in units of rect: (0, 0) its top-left, (1, 1) its bottom-right; for rect (10,
    // 20, 100×50), (0, 0.5) maps to (10, 45). Stop locations are clamped into 0…1.
    auto at = [&](QPointF u) {
        return QPointF(rect.left() + u.x() * rect.width(), rect.top() + u.y() * rect.height());
    };
    QLinearGradient g(at(unitStart), at(unitEnd));
    for (const auto& s : stops) g.setColorAt(std::clamp(s.location, 0.0, 1.0), s.color);
    return g;
}

namespace {

QFont trackedFont(const TextStyle& style) {
    QFont f = style.font;
    // Tracking becomes absolute letter spacing, in pixels, after each character; zero leaves the
    // font's spacing untouched.
    if (style.tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking);
    f.setKerning(true);
    return f;
}

// The text's paragraphs: a line feed, a carriage return with a line feed, or
// a carriage return alone ends one. An empty paragraph is an empty line.
QStringList paragraphsOf(const QString& text) {
    // Example: "a\r\nb\n" gives "a", "b" and a final empty paragraph, since every break closes the
    // current one.
    QStringList out;
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QChar('\r') || c == QChar('\n')) {
            if (c == QChar('\r') && i + 1 < text.size() && text[i + 1] == QChar('\n')) ++i;
            out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    out << current;
    return out;
}

// Where each line of a paragraph starts and how long it is, wrapped at word
// boundaries (anywhere in a word longer than the width).
std::vector<std::pair<int, int>> wrapParagraph(const QString& paragraph, const QFont& font, double maxWidth) {
    std::vector<std::pair<int, int>> ranges;
    // An empty paragraph still takes one line, as an empty range.
    if (paragraph.isEmpty()) {
        ranges.emplace_back(0, 0);
        return ranges;
    }
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        // createLine returns an invalid line once the paragraph's text is used up; the ranges
        // index into the paragraph.
        if (!line.isValid()) break;
        line.setLineWidth(maxWidth);
        ranges.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return ranges;
}

// Strips the whitespace a wrap leaves at a line's end, so it neither counts toward width nor
// shifts centred or right-aligned lines.
QString withoutTrailingSpaces(QString s) {
    while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
    return s;
}

}  // namespace

TextLayoutResult layoutText(const QString& text, const TextStyle& style, double width) {
    TextLayoutResult result;
    const QFont font = trackedFont(style);
    const QFontMetricsF metrics(font);
    // A width of zero or less means unbounded.
    const double maxWidth = width > 0 ? width : 1e9;
    // linePitch is the distance between baselines; baseline is the first line's baseline below the
    // top, ascent plus leading, i.e. line spacing minus descent.
    result.linePitch = metrics.lineSpacing() + style.lineSpacing;
    result.baseline = metrics.lineSpacing() - metrics.descent();
    // Empty text has no lines and zero size, but still reports pitch and baseline.
    if (text.isEmpty()) {
        result.size = QSizeF(0, 0);
        return result;
    }

    // A lineLimit of zero or less means no limit.
    const int limit = style.lineLimit > 0 ? style.lineLimit : std::numeric_limits<int>::max();
    const QString ellipsis(QChar(0x2026));
    double widest = 0;
    const QStringList paragraphs = paragraphsOf(text);
    for (int p = 0; p < paragraphs.size() && result.lines < limit; ++p) {
        const QString& paragraph = paragraphs[p];
        const auto ranges = wrapParagraph(paragraph, font, maxWidth);
        for (std::size_t i = 0; i < ranges.size() && result.lines < limit; ++i) {
            QString shown = withoutTrailingSpaces(paragraph.mid(ranges[i].first, ranges[i].second));
            const bool moreFollows = i + 1 < ranges.size() || p + 1 < paragraphs.size();
            // Example with lineLimit 2 and a paragraph wrapping into three lines: the second line
            // becomes the paragraph's remaining text, elided to fit. If that rest already fits
            // with the ellipsis, as when only further paragraphs follow, the ellipsis is simply
            // appended.
            if (result.lines == limit - 1 && moreFollows) {
                // The last allowed line: the rest of its paragraph, cut at its
                // end; the ellipsis shows that text was left out.
                const QString rest = withoutTrailingSpaces(paragraph.mid(ranges[i].first));
                shown = metrics.horizontalAdvance(rest + ellipsis) <= maxWidth
                            ? rest + ellipsis
                            : metrics.elidedText(rest, Qt::ElideRight, maxWidth);
                result.truncated = true;
            } else if (metrics.horizontalAdvance(shown) > maxWidth + 0.01) {
                shown = metrics.elidedText(shown, Qt::ElideRight, maxWidth);
                result.truncated = true;
            }
            widest = std::max(widest, metrics.horizontalAdvance(shown));
            result.lineTexts << shown;
            ++result.lines;
        }
    }
    // Every line is the font's full line height (its leading included); the
    // extra spacing lies between lines, not after the last.
    const double height = result.lines * metrics.lineSpacing() + (result.lines - 1) * style.lineSpacing;
    // Width is the widest shown line, never more than the width allowed.
    result.size = QSizeF(std::min(widest, maxWidth), height);
    return result;
}

TextLayoutResult drawText(QPainter& painter, const QRectF& rect, const QString& text,
                          const TextStyle& style, Qt::Alignment alignment) {
    // Lays out with the rect's width, so lines wrap and elide exactly as layoutText reports; save
    // and restore keep the caller's font and pen.
    TextLayoutResult result = layoutText(text, style, rect.width());
    const QFont font = trackedFont(style);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    // Lines are placed from the rect's top, one linePitch apart; only the horizontal alignment
    // flags are read.
    double y = rect.top() + result.baseline;
    for (const auto& line : result.lineTexts) {
        const double w = metrics.horizontalAdvance(line);
        double x = rect.left();
        if (alignment & Qt::AlignHCenter) x = rect.left() + (rect.width() - w) / 2;
        else if (alignment & Qt::AlignRight) x = rect.right() - w;
        // An empty line draws nothing but still takes its pitch.
        if (!line.isEmpty()) painter.drawText(QPointF(x, y), line);
        y += result.linePitch;
    }
    painter.restore();
    return result;
}

void drawTextAtPixelSize(QPainter& painter, const QRectF& rect, int flags, const QString& text, QFont font,
                         double pixelSize) {
    if (text.isEmpty() || pixelSize <= 0) return;
    // QFont pixel sizes are whole numbers, so the text is set at ten times the size and the
    // painter scaled down: 13.5 becomes pixel size 135 drawn at scale 0.1, and the rect is
    // enlarged by the same factor so the flags still place text within it.
    const int large = std::max(1, static_cast<int>(std::lround(pixelSize * 10)));
    const double scale = pixelSize / large;
    font.setPixelSize(large);
    // Hinting is off, since hinting would fit glyphs to the enlarged pixel grid instead of the one
    // they are shown on.
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.save();
    painter.setFont(font);
    painter.translate(rect.topLeft());
    painter.scale(scale, scale);
    painter.drawText(QRectF(0, 0, rect.width() / scale, rect.height() / scale), flags, text);
    painter.restore();
}

double targetPixelRatio(QPainter& painter) {
    // The paint engine's device ratio comes first, then the painter's device, then 1.
    if (QPaintEngine* engine = painter.paintEngine(); engine && engine->paintDevice())
        return engine->paintDevice()->devicePixelRatioF();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

QRectF snappedHairline(QPainter& painter, const QRectF& rect) {
    const QTransform toDevice = painter.deviceTransform();
    // Only translations and scales with a positive vertical factor are snapped; any other
    // transform returns rect unchanged.
    if (toDevice.type() > QTransform::TxScale || toDevice.m22() <= 0) return rect;
    const double scale = toDevice.m22(), shift = toDevice.dy();
    // Top and bottom are rounded to device rows, at least one row apart, and mapped back; x is
    // untouched. At scale 2, a rect at y 10.3 with height 0.25 becomes y 10.5 with height 0.5.
    const double top = std::round(rect.top() * scale + shift);
    const double bottom = std::max(top + 1, std::round(rect.bottom() * scale + shift));
    return QRectF(rect.left(), (top - shift) / scale, rect.width(), (bottom - top) / scale);
}

QImage renderLayer(const QSizeF& size, double devicePixelRatio,
                   const std::function<void(QPainter&)>& draw) {
    // A ratio of zero or less counts as 1. Pixel size rounds up and is at least 1×1, so the image
    // is never null: 10.2×5 at ratio 2 gives 21×10 pixels. draw is not called for an empty size,
    // leaving the image transparent.
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * dpr)),
                       static_cast<int>(std::ceil(size.height() * dpr)));
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    if (draw && !size.isEmpty()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(p);
    }
    return image;
}

void drawLayer(QPainter& painter, const QPointF& topLeft, const QImage& layer, double opacity) {
    // A null layer or non-positive opacity draws nothing; opacity is capped at 1 and multiplies
    // the painter's current opacity.
    if (layer.isNull() || opacity <= 0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * std::min(1.0, opacity));
    painter.drawImage(topLeft, layer);
    painter.restore();
}

namespace {

// One horizontal then one vertical box pass over an alpha plane.
void boxBlur(std::vector<float>& plane, int w, int h, int r) {
    // A radius of zero or less leaves the plane as it is.
    if (r <= 0) return;
    std::vector<float> tmp(plane.size());
    // Each pass is a sliding window of width 2r + 1, always divided by that width: pixels outside
    // the plane count as zero, so edges fade toward transparent.
    const float norm = 1.0f / (2 * r + 1);
    for (int y = 0; y < h; ++y) {
        float sum = 0;
        const float* row = &plane[static_cast<std::size_t>(y) * w];
        // Sum of the window around x = 0; the multiplier zeroes samples whose index lies outside
        // the row.
        for (int x = -r; x <= r; ++x) sum += row[std::clamp(x, 0, w - 1)] * (x >= 0 && x < w);
        for (int x = 0; x < w; ++x) {
            tmp[static_cast<std::size_t>(y) * w + x] = sum * norm;
            // Slides the window: adds the sample entering on the right, drops the one leaving on
            // the left.
            const int add = x + r + 1, drop = x - r;
            if (add < w) sum += row[add];
            if (drop >= 0) sum -= row[drop];
        }
    }
    // The vertical pass reads the horizontal result from tmp and writes back into plane.
    for (int x = 0; x < w; ++x) {
        float sum = 0;
        for (int y = 0; y <= r && y < h; ++y) sum += tmp[static_cast<std::size_t>(y) * w + x];
        for (int y = 0; y < h; ++y) {
            plane[static_cast<std::size_t>(y) * w + x] = sum * norm;
            const int add = y + r + 1, drop = y - r;
            if (add < h) sum += tmp[static_cast<std::size_t>(add) * w + x];
            if (drop >= 0) sum -= tmp[static_cast<std::size_t>(drop) * w + x];
        }
    }
}

}  // namespace

QImage shadowImage(const QImage& layer, const QColor& color, double radius) {
    if (layer.isNull()) return {};
    const double dpr = layer.devicePixelRatio();
    // Padding of twice the radius in device pixels on each side gives the blur room to spread:
    // radius 4 at ratio 2 pads 16 pixels.
    const int pad = static_cast<int>(std::ceil(radius * 2 * dpr));
    const int w = layer.width() + 2 * pad, h = layer.height() + 2 * pad;
    std::vector<float> alpha(static_cast<std::size_t>(w) * h, 0.0f);
    const QImage src = layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only the layer's alpha is kept; its colours are replaced by color.
    for (int y = 0; y < src.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x)
            alpha[static_cast<std::size_t>(y + pad) * w + x + pad] = qAlpha(line[x]) / 255.0f;
    }
    // Three box passes approximate a Gaussian whose standard deviation is half the radius.
    const double sigma = radius * dpr / 2;
    // Three boxes of radius r have variance r(r + 1), so r solves r² + r = σ². Radius 4 at ratio 2
    // gives σ 4 and r = round(3.53) = 4, spreading at most 12 pixels, within the 16 of padding.
    // Radius 0 gives r 0 and no blur.
    const int box = static_cast<int>(std::round((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    for (int i = 0; i < 3; ++i) boxBlur(alpha, w, h, box);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    const QColor c = color.toRgb();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Output is premultiplied: each channel of color is scaled by the blurred alpha times
            // color's own alpha.
            const double a = std::clamp<double>(alpha[static_cast<std::size_t>(y) * w + x], 0, 1) *
                             c.alphaF();
            line[x] = qRgba(static_cast<int>(std::lround(c.red() * a)),
                            static_cast<int>(std::lround(c.green() * a)),
                            static_cast<int>(std::lround(c.blue() * a)),
                            static_cast<int>(std::lround(255 * a)));
        }
    }
    return out;
}

void FlattenedLayer::setContent(const QSizeF& size, double devicePixelRatio,
                                std::function<void(QPainter&)> draw) {
    // New content always reblurs, since the shadow is made from the content's alpha.
    layer_ = renderLayer(size, devicePixelRatio, draw);
    rebuildShadow();
}

void FlattenedLayer::setShadow(const Shadow& shadow) {
    // An unchanged shadow costs nothing; a change of offset alone only recombines, as the blurred
    // image depends on radius and colour only.
    if (shadow == shadow_) return;
    const bool needsBlur = shadow.radius != shadow_.radius || shadow.color != shadow_.color;
    shadow_ = shadow;
    if (needsBlur) rebuildShadow();
    else rebuildComposite();
}

void FlattenedLayer::rebuildShadow() {
    shadowImage_ = QImage();
    // No shadow image for a null layer, a fully transparent colour or a negative radius; the
    // composite is rebuilt either way, which clears it when there is no shadow.
    if (!layer_.isNull() && shadow_.color.alpha() > 0 && shadow_.radius >= 0) {
        shadowImage_ = shadowImage(layer_, shadow_.color, shadow_.radius);
        ++blurs_;
    }
    rebuildComposite();
}

void FlattenedLayer::rebuildComposite() {
    composite_ = QImage();
    compositeOrigin_ = QPointF();
    if (layer_.isNull() || shadowImage_.isNull()) return;
    const double dpr = layer_.devicePixelRatio();
    // The same padding shadowImage added, in device-independent units: radius 4 at ratio 2 is 16
    // pixels, 8 units. The blurred image is placed at offset minus that padding, so the silhouette
    // sits under the layer shifted by offset.
    const double pad = std::ceil(shadow_.radius * 2 * dpr) / dpr;
    const QRectF layerRect(QPointF(0, 0), layer_.deviceIndependentSize());
    const QRectF shadowRect(shadow_.offset - QPointF(pad, pad), shadowImage_.deviceIndependentSize());
    const QRectF all = layerRect.united(shadowRect);
    // Whole device pixels, so the layer lands on the same pixel grid as unshadowed.
    const QPointF origin(std::floor(all.left() * dpr) / dpr, std::floor(all.top() * dpr) / dpr);
    composite_ = renderLayer(QSizeF(all.right() - origin.x(), all.bottom() - origin.y()), dpr,
                             [&](QPainter& p) {
                                 p.drawImage(shadowRect.topLeft() - origin, shadowImage_);
                                 p.drawImage(-origin, layer_);
                             });
    // origin is negative when the shadow reaches above or left of the layer, (-8, -6) for offset
    // (0, 2) with that padding; paint adds it to its top-left so the content still lands at
    // topLeft.
    compositeOrigin_ = origin;
}

void FlattenedLayer::paint(QPainter& painter, const QPointF& topLeft, double opacity) const {
    if (opacity <= 0) return;
    // Without a composite, when there is no shadow, the content layer is drawn alone.
    if (!composite_.isNull()) drawLayer(painter, topLeft + compositeOrigin_, composite_, opacity);
    else drawLayer(painter, topLeft, layer_, opacity);
}

}  // namespace orb::kit

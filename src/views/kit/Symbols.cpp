/*
 * Builds vector symbols by name from a table of makers, each drawing its shape in em units around
 * the origin, scaled by the pixel size. Line symbols are stroked centre lines and filled ones grow
 * by part of a line width, so both thicken with the weight. symbolPath is the one entry point:
 * size and drawing both go through it, and drawing centres the path on the given point.
 */
#include "views/kit/Symbols.h"

#include <QPainterPathStroker>
#include <QPolygonF>
#include <algorithm>
#include <functional>
#include <map>

#include "views/kit/Drawing.h"

namespace orb::kit {

namespace {

// Line width of a symbol as a fraction of its font size, growing with the
// weight from ultralight to black the way a font's strokes do.
double lineWidth(double em, QFont::Weight weight) {
    // Weights outside 100 to 900 are clamped. Normal (400) gives em × (0.055 + 0.375 × 0.09) = em
    // × 0.08875, about 1.42 px at 16 px.
    const double w = std::clamp(static_cast<double>(weight), 100.0, 900.0);
    return em * (0.055 + (w - 100) / 800 * 0.09);
}

QPainterPath stroked(const QPainterPath& centreLine, double width, Qt::PenCapStyle cap,
                     Qt::PenJoinStyle join) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    // Simplifying merges the overlapping pieces of the stroke into one outline.
    return stroker.createStroke(centreLine).simplified();
}

// A filled shape that grows a little with the weight, with rounded corners.
QPainterPath weighted(const QPainterPath& shape, double em, QFont::Weight weight) {
    const double grow = lineWidth(em, weight) * 0.5;
    // A stroke of width grow reaches grow/2 beyond each side of the edge, so once united with the
    // shape the outline moves out by a quarter of a line width, with rounded corners from the
    // round join.
    return shape.united(stroked(shape, grow, Qt::RoundCap, Qt::RoundJoin)).simplified();
}

QPainterPath polygon(std::initializer_list<QPointF> points, double em) {
    QPolygonF poly;
    // Points are in em units and scaled here, so each table entry is independent of size; y grows
    // downward, so negative y is the top.
    for (const auto& p : points) poly << p * em;
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    return path;
}

using Maker = std::function<QPainterPath(double em, QFont::Weight weight)>;

const std::map<QString, Maker>& makers() {
    // Built once, on the first call, and shared by every lookup.
    static const std::map<QString, Maker> table = {
        {"bolt.fill",
         [](double em, QFont::Weight w) {
             return weighted(polygon({{0.14, -0.5}, {-0.31, 0.08}, {-0.03, 0.08}, {-0.14, 0.5},
                                      {0.31, -0.08}, {0.03, -0.08}},
                                     em),
                             em, w);
         }},
        {"play.fill",
         [](double em, QFont::Weight w) {
             return weighted(polygon({{-0.27, -0.4}, {0.38, 0}, {-0.27, 0.4}}, em), em, w);
         }},
        {"pause.fill",
         [](double em, QFont::Weight w) {
             QPainterPath p = continuousRoundedRect(QRectF(-0.3 * em, -0.4 * em, 0.2 * em, 0.8 * em), 0.05 * em);
             // The second bar is added as a separate subpath of the same path.
             p.addPath(continuousRoundedRect(QRectF(0.1 * em, -0.4 * em, 0.2 * em, 0.8 * em), 0.05 * em));
             return weighted(p, em, w);
         }},
        {"stop.fill",
         [](double em, QFont::Weight w) {
             return weighted(continuousRoundedRect(QRectF(-0.37 * em, -0.37 * em, 0.74 * em, 0.74 * em),
                                                   0.1 * em),
                             em, w);
         }},
        {"checkmark",
         [](double em, QFont::Weight w) {
             QPainterPath line;
             line.moveTo(QPointF(-0.37, 0.03) * em);
             line.lineTo(QPointF(-0.12, 0.31) * em);
             line.lineTo(QPointF(0.39, -0.35) * em);
             return stroked(line, lineWidth(em, w), Qt::RoundCap, Qt::RoundJoin);
         }},
        {"xmark",
         [](double em, QFont::Weight w) {
             QPainterPath line;
             line.moveTo(QPointF(-0.3, -0.3) * em);
             line.lineTo(QPointF(0.3, 0.3) * em);
             line.moveTo(QPointF(0.3, -0.3) * em);
             line.lineTo(QPointF(-0.3, 0.3) * em);
             return stroked(line, lineWidth(em, w), Qt::RoundCap, Qt::RoundJoin);
         }},
        {"calendar",
         [](double em, QFont::Weight w) {
             // The calendar's outline is drawn at four fifths of the normal line width.
             const double lw = lineWidth(em, w) * 0.8;
             const QRectF body(-0.44 * em, -0.38 * em, 0.88 * em, 0.8 * em);
             // Inset by half the line width, so the stroke's outer edge lies on body.
             QPainterPath outline = stroked(continuousRoundedRect(body.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2),
                                                                  0.14 * em),
                                            lw, Qt::FlatCap, Qt::MiterJoin);
             // The header band across the top.
             QPainterPath band;
             band.addRect(QRectF(body.left(), body.top() + lw / 2, body.width(), 0.2 * em));
             // Clipped to the rounded body so the band's top corners follow the outline's
             // rounding.
             band = band.intersected(continuousRoundedRect(body, 0.14 * em));
             QPainterPath days;
             const double dot = 0.11 * em;
             for (int row = 0; row < 2; ++row) {
                 for (int col = 0; col < 3; ++col) {
                     // Dot centres sit at columns −0.2, 0 and 0.2 em and rows 0.02 and 0.22 em; at
                     // 20 px the first dot is 2.2 px wide, centred at (−4, 0.4).
                     const QPointF c((-0.2 + 0.2 * col) * em, (0.02 + 0.2 * row) * em);
                     days.addRect(QRectF(c.x() - dot / 2, c.y() - dot / 2, dot, dot));
                 }
             }
             return outline.united(band).united(days).simplified();
         }},
    };
    return table;
}

}  // namespace

bool isKnownSymbol(const QString& name) { return makers().count(name) > 0; }

QPainterPath symbolPath(const QString& name, double pixelSize, QFont::Weight weight) {
    const auto it = makers().find(name);
    // An unknown name gives an empty path, and so does a size that is zero, negative or NaN, since
    // the negated comparison rejects NaN too.
    if (it == makers().end() || !(pixelSize > 0)) return {};
    QPainterPath path = it->second(pixelSize, weight);
    // With winding fill, overlapping subpaths fill together instead of cancelling out where they
    // cross.
    path.setFillRule(Qt::WindingFill);
    return path;
}

QSizeF symbolSize(const QString& name, double pixelSize, QFont::Weight weight) {
    // The bounding box of the finished path, stroke width included; empty for any name or size
    // that symbolPath rejects.
    return symbolPath(name, pixelSize, weight).boundingRect().size();
}

void drawSymbol(QPainter& painter, const QString& name, const QPointF& centre, double pixelSize,
                QFont::Weight weight, const QColor& color) {
    const QPainterPath path = symbolPath(name, pixelSize, weight);
    // Nothing is drawn for an unknown name or an unusable size.
    if (path.isEmpty()) return;
    // Saving and restoring keeps the translation and the antialiasing hint from leaking into the
    // caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    painter.fillPath(path, color);
    painter.restore();
}

}  // namespace orb::kit

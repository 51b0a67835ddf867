#pragma once
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>
#include <QString>

namespace orb::kit {

// Our own drawings of the named symbols the orb shows: "bolt.fill",
// "play.fill", "pause.fill", "stop.fill", "checkmark", "xmark", "calendar".
// A symbol is sized and weighted like a font's symbol: `pixelSize` is the
// font size, `weight` thickens its lines. A name we do not know has an empty
// outline and draws nothing.
bool isKnownSymbol(const QString& name);

// The filled outline, centred on (0, 0).
QPainterPath symbolPath(const QString& name, double pixelSize, QFont::Weight weight);

// The size of the symbol's box (empty for an unknown name).
QSizeF symbolSize(const QString& name, double pixelSize, QFont::Weight weight);

// Draws the symbol in one colour centred on `centre`.
void drawSymbol(QPainter& painter, const QString& name, const QPointF& centre, double pixelSize,
                QFont::Weight weight, const QColor& color);

}  // namespace orb::kit

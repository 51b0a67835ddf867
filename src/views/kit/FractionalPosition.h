#pragma once
#include <QPointF>
#include <QWidget>

namespace orb::kit {

// Places `view` at a position in fractional points. A widget sits on whole
// points: it goes to the nearest one and is drawn shifted by the remainder,
// so that a moving view passes through every device pixel on the way (at 2x
// a half point is one). Its input geometry stays on the whole point.
void moveFractionally(QWidget* view, QPointF position);

// Where the view is drawn: its position plus the remainder drawn on top.
QPointF drawnPosition(const QWidget* view);

}  // namespace orb::kit

#pragma once
#include <QRect>
#include <optional>

class QWidget;

namespace orb {

// Marks the part of a widget that takes the pointer even where it paints
// nothing (none: only its painted pixels count, as for any widget of a shaped
// window). A floating window collects these with pointerAreaOf().
void setPointerArea(QWidget& widget, std::optional<QRect> area);
// The bounding rectangle, in `window`'s coordinates, of the marked areas of
// its visible descendants, cut to the window; none when there is none.
std::optional<QRect> pointerAreaOf(const QWidget& window);

}  // namespace orb

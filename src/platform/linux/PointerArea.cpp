/*
 * Each widget keeps its pointer area as a dynamic property. pointerAreaOf maps the marked
 * rectangle of every visible descendant into the window, unites them into one bounding box and
 * clips it to the window.
 */
#include "platform/linux/PointerArea.h"

#include <QVariant>
#include <QWidget>

namespace orb {
namespace {
constexpr const char* kAreaProperty = "orbPointerArea";
}  // namespace

void setPointerArea(QWidget& widget, std::optional<QRect> area) {
    widget.setProperty(kAreaProperty, area ? QVariant(*area) : QVariant());
}

std::optional<QRect> pointerAreaOf(const QWidget& window) {
    QRect united;
    const auto widgets = window.findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        const QVariant value = w->property(kAreaProperty);
        // Unmarked widgets are skipped, and so are hidden marked ones.
        if (!value.isValid() || !w->isVisibleTo(&window)) continue;
        const QRect area = value.toRect();
        united |= QRect(w->mapTo(&window, area.topLeft()), area.size());
    }
    united &= window.rect();
    if (united.isEmpty()) return std::nullopt;
    return united;
}

}  // namespace orb

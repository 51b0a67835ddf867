#include "views/kit/FractionalPosition.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <cmath>

namespace orb::kit {

namespace {

// Draws the widget and its children shifted by less than a point. Only
// enabled while there is a remainder: at rest the view paints as usual.
class RemainderShift final : public QGraphicsEffect {
public:
    explicit RemainderShift(QObject* parent) : QGraphicsEffect(parent) {}

    void setShift(QPointF shift) {
        if (shift == shift_) return;
        shift_ = shift;
        setEnabled(!shift_.isNull());
        update();
    }
    QPointF shift() const { return shift_; }

protected:
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(-1, -1, 1, 1); }

    void draw(QPainter* painter) override {
        if (shift_.isNull()) {
            drawSource(painter);
            return;
        }
        // The source at the painter's pixel ratio, drawn at the fractional place.
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->drawPixmap(QPointF(offset) + shift_, pixmap);
    }

private:
    QPointF shift_;
};

}  // namespace

void moveFractionally(QWidget* view, QPointF position) {
    const QPoint whole(static_cast<int>(std::lround(position.x())), static_cast<int>(std::lround(position.y())));
    QPointF rest = position - QPointF(whole);
    // Rounding noise of an animation that has arrived is no shift.
    if (std::abs(rest.x()) < 1e-6) rest.setX(0);
    if (std::abs(rest.y()) < 1e-6) rest.setY(0);
    auto* effect = dynamic_cast<RemainderShift*>(view->graphicsEffect());
    if (!effect && !rest.isNull()) {
        effect = new RemainderShift(view);
        view->setGraphicsEffect(effect);  // the view owns it
    }
    if (effect) effect->setShift(rest);
    if (view->pos() != whole) view->move(whole);
}

QPointF drawnPosition(const QWidget* view) {
    const auto* effect = dynamic_cast<const RemainderShift*>(view->graphicsEffect());
    return QPointF(view->pos()) + (effect && effect->isEnabled() ? effect->shift() : QPointF());
}

}  // namespace orb::kit

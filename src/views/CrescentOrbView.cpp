#include "views/CrescentOrbView.h"

#include <QPainter>

#include "model/OrbColor.h"
#include "platform/linux/PointerArea.h"
#include "views/RightSemicircleShape.h"

namespace orb {

namespace {
// A quick start with a slight overshoot.
AnimationCurve hoverCurve() { return AnimationCurve::cubicBezier(0.42, 1.04, 0.89, 1.0, 0.1); }
constexpr double kInnerCircleDiameter = 30;

kit::FlattenedLayer::Shadow glow() {
    QColor white(Qt::white);
    white.setAlphaF(0.5f);
    return {white, 4, QPointF(-1, 0)};
}
}  // namespace

CrescentOrbView::CrescentOrbView(OnOrbAction onAction, QWidget* parent)
    : kit::InteractiveView(parent),
      onAction_(std::move(onAction)),
      navy_(orbShape(RightSemicircleShape{}), OrbShellStyle::navySolid()),
      purple_(orbShape(RightSemicircleShape{}), OrbShellStyle::purpleGradient()),
      window_(windowSize(false)),
      hover_(0) {
    setFixedSize(static_cast<int>(frameWidth), static_cast<int>(frameHeight));
    setAttribute(Qt::WA_TranslucentBackground);
    navy_.setShadow(glow());
    window_.setOnChange([this] { boxChanged(); });
    hover_.setOnChange([this] { update(); });
    setOnHoverChange([this](bool hovering) { hoverChanged(hovering); });
    setOnTap([this] {
        if (onAction_) onAction_(OrbAction::primaryButtonTapped());
    });
    boxChanged();
}

QSize CrescentOrbView::sizeHint() const { return {static_cast<int>(frameWidth), static_cast<int>(frameHeight)}; }

QRectF CrescentOrbView::boxRect() const {
    const QSizeF w = window_.value();
    const double boxWidth = w.width() + shadowPadding;
    // Aligned to the frame's right edge, centred vertically.
    return QRectF(frameWidth - boxWidth, (frameHeight - w.height()) / 2, boxWidth, w.height());
}

void CrescentOrbView::boxChanged() {
    QPainterPath hit;
    hit.addRect(boxRect());
    setHitShape(hit);
    // The glow strip is clear, yet it takes the pointer like the tip.
    setPointerArea(*this, boxRect().toAlignedRect());
    update();
}

void CrescentOrbView::hoverChanged(bool hovering) {
    AnimationTransaction::Scope scope(hoverCurve());
    window_.set(windowSize(hovering));
    hover_.set(hovering ? 1.0 : 0.0);
}

void CrescentOrbView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = boxRect();
    p.setClipRect(box);
    const QSizeF orb = fullOrbSize();
    // The orb's left edge on the box's left edge, shifted right by the padding,
    // centred vertically; it overflows the box to the right, above and below.
    const QPointF orbTopLeft(box.left() + shadowPadding, box.center().y() - orb.height() / 2);
    navy_.paint(p, orbTopLeft, orb, navyOpacity());
    purple_.paint(p, orbTopLeft, orb, purpleOpacity());
    if (innerCircleOpacity() > 0) {
        p.setOpacity(innerCircleOpacity());
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(OrbColors::idleButtonColor()));
        const QPointF centre(orbTopLeft.x() + orb.width() / 2 + innerCircleOffsetX,
                             orbTopLeft.y() + orb.height() / 2);
        p.drawEllipse(centre, kInnerCircleDiameter / 2, kInnerCircleDiameter / 2);
    }
}

}  // namespace orb

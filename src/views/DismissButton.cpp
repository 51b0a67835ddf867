#include "views/DismissButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/kit/Accessibility.h"
#include "views/kit/Drawing.h"
#include "views/kit/Symbols.h"

namespace orb {

namespace {
constexpr double kHoverDuration = 0.12;
constexpr double kSymbolSize = 10;

QColor faceColorFor(bool hovered) {
    return toQColor(hovered ? OrbColors::hoverButtonColor() : OrbColors::idleButtonColor());
}
}  // namespace

DismissButton::DismissButton(std::function<void()> action, QWidget* parent)
    : kit::InteractiveView(parent), action_(std::move(action)), color_(faceColorFor(false)), scale_(1) {
    setFixedSize(static_cast<int>(outerSize), static_cast<int>(outerSize));
    setAttribute(Qt::WA_TranslucentBackground);
    color_.setOnChange([this] { update(); });
    scale_.setOnChange([this] { update(); });
    setOnHoverChange([this](bool hovering) {
        AnimationTransaction::Scope scope(AnimationCurve::easeInOut(kHoverDuration));
        color_.set(faceColorFor(hovering));
        scale_.set(hovering ? hoverScale : 1.0);
    });
    setOnTap([this] {
        if (action_) action_();
    });
    kit::setAccessibilityIdentifier(this, QStringLiteral("DismissButton"));
    kit::setAccessibilityLabel(this, QStringLiteral("Dismiss"));
    kit::setAccessibilityHint(this, QStringLiteral("Closes this view"));
    kit::setAccessibilityButton(this);
}

QSize DismissButton::sizeHint() const { return {static_cast<int>(outerSize), static_cast<int>(outerSize)}; }

bool DismissButton::onFace(const QPointF& point) const {
    const double half = faceSize / 2 * scale_.value();
    const QPointF c(outerSize / 2, outerSize / 2);
    return std::abs(point.x() - c.x()) <= half && std::abs(point.y() - c.y()) <= half;
}

void DismissButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton && onFace(event->position());
    if (pressed_) event->accept();
    else event->ignore();
}

void DismissButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    event->accept();
    if (onFace(event->position()) && action_) action_();
}

void DismissButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(outerSize / 2, outerSize / 2);
    const double s = scale_.value();
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(color_.value());
    p.drawPath(kit::continuousRoundedRect(QRectF(-faceSize / 2, -faceSize / 2, faceSize, faceSize),
                                          faceCornerRadius));
    kit::drawSymbol(p, QStringLiteral("xmark"), QPointF(0, 0), kSymbolSize, QFont::Black, Qt::white);
}

}  // namespace orb

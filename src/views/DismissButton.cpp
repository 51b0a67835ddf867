/*
 * The panels' close button, built on FaceButton, which supplies hover and click handling; this
 * class only forwards clicks to its action and paints the face and cross.
 */
#include "views/DismissButton.h"

#include <QPainter>

#include "views/kit/Accessibility.h"
#include "views/kit/Drawing.h"
#include "views/kit/Symbols.h"

namespace orb {

namespace {
constexpr double kSymbolSize = 10;
}  // namespace

DismissButton::DismissButton(std::function<void()> action, QWidget* parent)
    : FaceButton(faceSize, padding, parent), action_(std::move(action)) {
    kit::setAccessibilityIdentifier(this, QStringLiteral("DismissButton"));
    kit::setAccessibilityLabel(this, QStringLiteral("Dismiss"));
    kit::setAccessibilityHint(this, QStringLiteral("Closes this view"));
    kit::setAccessibilityButton(this);
}

void DismissButton::clicked() {
    if (action_) action_();
}

void DismissButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The origin moves to the centre (13, 13) and the painter scales with the hover, so the cross
    // grows with the face.
    p.translate(outerSize / 2, outerSize / 2);
    const double s = faceScale();
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(faceColor());
    p.drawPath(kit::continuousRoundedRect(QRectF(-faceSize / 2, -faceSize / 2, faceSize, faceSize),
                                          faceCornerRadius));
    kit::drawSymbol(p, QStringLiteral("xmark"), QPointF(0, 0), kSymbolSize, QFont::Black, Qt::white);
}

}  // namespace orb

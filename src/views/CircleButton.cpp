/*
 * Both orb buttons' shared behaviour and the round action button. FaceButton runs hover as one
 * eased transaction over colour, scale and whatever a subclass adds in animateHover, and counts a
 * click only when press and release both land on the face. In CircleButton every animated change
 * goes through changed(), which also makes the flattened image used while disabled stale. The ring
 * turns only while the button is on screen and loading.
 */
#include "views/CircleButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/kit/Accessibility.h"
#include "views/kit/Drawing.h"
#include "views/kit/Symbols.h"
#include "views/kit/ViewLifecycle.h"

namespace orb {

namespace {
constexpr double kTurnDuration = 0.8;
constexpr double kDisabledOpacity = 0.4;
constexpr double kRingLineWidth = 2;
constexpr double kRingTrim = 0.7;
constexpr double kFaceBorder = 1;

QColor faceColorFor(bool hovered) {
    return toQColor(hovered ? OrbColors::hoverButtonColor() : OrbColors::idleButtonColor());
}
}  // namespace

Rect toRect(const QRectF& r) { return Rect{{r.x(), r.y()}, {r.width(), r.height()}}; }

FaceButton::FaceButton(double faceSize, double padding, QWidget* parent)
    : kit::InteractiveView(parent),
      face_(faceSize),
      outer_(faceSize + 2 * padding),
      color_(faceColorFor(false)),
      scale_(1) {
    // The widget covers the padded square, so hover starts in the padding, while onFace keeps
    // clicks to the face.
    setFixedSize(static_cast<int>(outer_), static_cast<int>(outer_));
    setAttribute(Qt::WA_TranslucentBackground);
    color_.setOnChange([this] { changed(); });
    scale_.setOnChange([this] { changed(); });
    // Colour, scale and the subclass's animateHover values all ease together over 0.12 s;
    // hoverChanged runs after the scope closes, once those animations have begun.
    setOnHoverChange([this](bool hovering) {
        {
            AnimationTransaction::Scope scope(AnimationCurve::easeInOut(hoverDuration));
            color_.set(faceColorFor(hovering));
            scale_.set(hovering ? hoverScale : 1.0);
            animateHover(hovering);
        }
        hoverChanged(hovering);
    });
    // The accessibility press: the same click, under the same input rule.
    setOnTap([this] { clicked(); });
}

QSize FaceButton::sizeHint() const { return {static_cast<int>(outer_), static_cast<int>(outer_)}; }

// The test uses the face as currently scaled, so the rim counts while the face grows. For
// CircleButton, with outer 38 and centre 19: at rest half is 15, so x and y lie in [4, 34]; fully
// hovered, half is 15.75, giving [3.25, 34.75].
bool FaceButton::onFace(const QPointF& point) const {
    const double half = face_ / 2 * scale_.value();
    const double c = outer_ / 2;
    return std::abs(point.x() - c) <= half && std::abs(point.y() - c) <= half;
}

void FaceButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton && isHitTestingEnabled() && onFace(event->position());
    if (pressed_) event->accept();
    else event->ignore();
}

void FaceButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    event->accept();
    // Dragging off the face before release cancels the click; input is checked again, since
    // loading or disabling may have come in between.
    if (isHitTestingEnabled() && onFace(event->position())) clicked();
}

CircleButton::CircleButton(Content content, QWidget* parent)
    : FaceButton(faceSize, padding, parent),
      content_(std::move(content)),
      icon_(content_.icon),
      hoverIconShare_(0),
      rotation_(0) {
    for (auto* value : {&hoverIconShare_, &rotation_}) value->setOnChange([this] { changed(); });
    icon_.setOnChange([this] { changed(); });
    auto* lifecycle = kit::ViewLifecycle::of(this);
    lifecycle->setOnAppear([this] {
        onScreen_ = true;
        updateScreenState();
    });
    lifecycle->setOnDisappear([this] {
        onScreen_ = false;
        updateScreenState();
    });
    kit::setAccessibilityButton(this);
    applyInput();
}

CircleButton::~CircleButton() {
    // The lifecycle watcher outlives this object's members (it is a child
    // QObject, deleted by ~QWidget): its handlers must not reach them.
    auto* lifecycle = kit::ViewLifecycle::of(this);
    lifecycle->setOnAppear({});
    lifecycle->setOnDisappear({});
}

void CircleButton::setContent(Content content) {
    const bool loadingChanged = content.isLoading != content_.isLoading;
    content_ = std::move(content);
    icon_.setIcon(content_.icon);
    // The share jumps without animating: to 0 when the new content has no hover icon, to 1 when
    // one is given under the pointer.
    if (!content_.hoverIcon) hoverIconShare_.setImmediately(0);
    else if (isHovered()) hoverIconShare_.setImmediately(1);
    // setSpin still sees the old ringInView_ here, so turning loading on only sets the flag;
    // updateScreenState below then brings the ring into view and starts it.
    if (loadingChanged) setSpin(content_.isLoading);
    applyInput();
    updateScreenState();
    changed();
}

void CircleButton::applyInput() {
    // Loading and disabled both turn off the hit test that the mouse handlers check.
    setHitTestingEnabled(!content_.isLoading && !content_.isDisabled);
    kit::setAccessibilityLabel(this, content_.isLoading ? QStringLiteral("Loading")
                                                        : QString::fromStdString(content_.tooltipText));
    kit::setAccessibilityHint(this, QString::fromStdString(content_.accessibilityHint.value_or("")));
}

bool CircleButton::showsHoverIcon() const {
    return !content_.isLoading && isHovered() && content_.hoverIcon.has_value();
}

void CircleButton::updateScreenState() {
    // The icon is off screen while the hover icon stands in its place.
    icon_.setOnScreen(onScreen_ && !showsHoverIcon());
    // The early return keeps an unchanged state from restarting the turn.
    const bool ringInView = onScreen_ && content_.isLoading;
    if (ringInView == ringInView_) return;
    ringInView_ = ringInView;
    if (ringInView) setSpin(true);
    else rotation_.setImmediately(0);  // a ring out of view costs nothing
}

void CircleButton::setSpin(bool spin) {
    spin_ = spin;
    if (spin && ringInView_) {
        // Each period starts from 0 and turns once per 0.8 s, without reversing.
        rotation_.setImmediately(0);
        rotation_.animate(360, AnimationCurve::linear(kTurnDuration).repeatForever(false));
    } else if (!spin) {
        rotation_.setImmediately(0);
    }
}

void CircleButton::animateHover(bool hovering) {
    // Runs inside FaceButton's hover transaction, so the icons cross-fade in step with colour and
    // scale.
    hoverIconShare_.set(hovering && content_.hoverIcon ? 1.0 : 0.0);
}

void CircleButton::hoverChanged(bool hovering) {
    updateScreenState();
    changed();
    // frameInWindow() is the widget's own rectangle, so the reported frame does not follow the
    // face's hover scale.
    if (content_.onHoverChange) content_.onHoverChange(hovering, toRect(frameInWindow()));
}

void CircleButton::clicked() {
    if (content_.action) content_.action();
}

void CircleButton::changed() {
    fadedDirty_ = true;
    update();
}

void CircleButton::drawContent(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The origin moves to the centre (19, 19), so the scale grows face, icon and ring about it.
    p.translate(outerSize / 2, outerSize / 2);
    const double s = faceScale();
    p.scale(s, s);

    const QColor face = faceColor();
    const QRectF square(-faceSize / 2, -faceSize / 2, faceSize, faceSize);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawPath(kit::continuousRoundedRect(square, cornerRadius));
    // The border lies inside the face's edge.
    const double inset = kFaceBorder / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(kit::strokePen(face, kFaceBorder));
    // The stroke sits half its width inside the edge, so its outer side lies on the face's edge;
    // its radius shrinks by the same 0.5.
    p.drawPath(kit::continuousRoundedRect(square.adjusted(inset, inset, -inset, -inset), cornerRadius - inset));

    const OrbIconView::SymbolStyle style{16, QFont::Bold, Qt::white};
    const QPointF centre(0, 0);
    // While loading, no hover icon is shown. The ring is a 0.7 arc of a 34-point circle: wider
    // than the face, and even at scale 1.05 (35.7) inside the 38-point square.
    if (content_.isLoading) {
        icon_.paint(p, centre, style);
        p.save();
        p.rotate(rotation_.value());
        p.setBrush(Qt::NoBrush);
        QColor ring(Qt::white);
        ring.setAlphaF(0.8f);
        p.setPen(kit::strokePen(ring, kRingLineWidth));
        p.drawPath(kit::trimmedPath(kit::circlePath(centre, ringDiameter / 2), 0, kRingTrim));
        p.restore();
    } else {
        // At share 0.25 the icon draws at 0.75 and the hover symbol at 0.25; at either end only
        // one of them is drawn.
        const double share = content_.hoverIcon ? hoverIconShare_.value() : 0.0;
        if (share < 1) {
            p.setOpacity(1 - share);
            icon_.paint(p, centre, style);
        }
        if (share > 0) {
            p.setOpacity(share);
            kit::drawSymbol(p, QString::fromStdString(*content_.hoverIcon), centre, style.pixelSize,
                            style.weight, style.color);
        }
    }
    p.restore();
}

void CircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!content_.isDisabled) {
        drawContent(painter);
        return;
    }
    // The disabled opacity acts on the finished button, ring included.
    const double ratio = painter.device()->devicePixelRatioF();
    // Rebuilt after changed() marks it stale, on first use, or when the device pixel ratio
    // differs.
    if (fadedDirty_ || faded_.isNull() || faded_.devicePixelRatio() != ratio) {
        faded_ = kit::renderLayer(QSizeF(outerSize, outerSize), ratio, [this](QPainter& p) { drawContent(p); });
        fadedDirty_ = false;
    }
    kit::drawLayer(painter, QPointF(0, 0), faded_, kDisabledOpacity);
}

}  // namespace orb

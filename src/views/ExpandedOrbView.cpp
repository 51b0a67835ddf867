/*
 * Rebuilds the expanded orb's children from Content on each setContent: the primary button when
 * ready; otherwise the two split buttons when they are given; and a half-transparent divider
 * during a meeting. Button actions and hover reports call back into this view, which forwards them
 * to the callbacks set through its setters.
 */
#include "views/ExpandedOrbView.h"

#include <QPainter>
#include <cmath>

#include "views/HairlineView.h"
#include "views/RightSemicircleShape.h"
#include "views/kit/Accessibility.h"

namespace orb {

namespace {
constexpr double kDividerHeight = 1;
constexpr double kDividerOpacity = 0.5;
}  // namespace

// Button members are destroyed before the QWidget base, so each child is deleted here first and
// leaves this widget's child list.
void ExpandedOrbView::ButtonDeleter::operator()(CircleButton* b) const { delete b; }

ExpandedOrbView::ExpandedOrbView(Content content, QWidget* parent)
    : QWidget(parent), shell_(orbShape(RightSemicircleShape{}), OrbShellStyle::purpleGradient()) {
    setFixedSize(viewWidth, viewHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setContent(std::move(content));
}

ExpandedOrbView::ExpandedOrbView(QWidget* parent) : ExpandedOrbView(Content{}, parent) {}

ExpandedOrbView::~ExpandedOrbView() = default;

void ExpandedOrbView::send(OrbAction action) const {
    if (onAction_) onAction_(action);
}

std::function<void(bool, Rect)> ExpandedOrbView::hoverReporter(std::string text) const {
    // On every hover change of the button: entering shows the tooltip with this text at the
    // button's frame, and leaving hides it.
    return [this, text = std::move(text)](bool hovering, Rect frame) {
        if (hovering) {
            if (onShowTooltip_) onShowTooltip_(text, frame);
        } else if (onHideTooltip_) {
            onHideTooltip_();
        }
    };
}

CircleButton::Content ExpandedOrbView::primaryContent() const {
    CircleButton::Content c;
    c.icon = content_.primaryIcon.value_or(OrbIcon::system("bolt.fill"));
    c.action = [this] { send(OrbAction::primaryButtonTapped()); };
    c.tooltipText = content_.primaryTooltipText;
    c.accessibilityHint = "Starts capturing audio for a meeting";
    c.isLoading = content_.isLoading;
    c.onHoverChange = hoverReporter(content_.primaryTooltipText);
    return c;
}

CircleButton::Content ExpandedOrbView::splitContent(bool top) const {
    // Requires splitButtons to hold a value; setContent calls this only in that case.
    const SplitButtonsModel& m = *content_.splitButtons;
    CircleButton::Content c;
    c.icon = top ? m.topIcon : m.bottomIcon;
    c.action = [this, top] { send(top ? OrbAction::topButtonTapped() : OrbAction::bottomButtonTapped()); };
    c.tooltipText = top ? m.topTooltipText : m.bottomTooltipText;
    c.isLoading = content_.isLoading;
    c.isDisabled = top ? m.topDisabled : m.bottomDisabled;
    // Over a running waveform, the pointer shows what a click does.
    if (!top && m.bottomIcon.kind == OrbIcon::Kind::waveform) c.hoverIcon = "pause.fill";
    c.onHoverChange = hoverReporter(c.tooltipText);
    return c;
}

void ExpandedOrbView::place(ButtonPtr& slot, CircleButton::Content content, const char* identifier, QPoint at) {
    // A reused button keeps its hover and spin state; its identifier is set only once, at
    // creation.
    if (slot) {
        slot->setContent(std::move(content));
    } else {
        slot.reset(new CircleButton(std::move(content), this));
        kit::setAccessibilityIdentifier(slot.get(), QString::fromLatin1(identifier));
    }
    slot->move(at);
    // A child created after its parent is shown stays hidden until it is shown itself.
    slot->show();
}

void ExpandedOrbView::setContent(Content content) {
    content_ = std::move(content);
    const int outer = static_cast<int>(CircleButton::outerSize);
    // With the 38-point button: (64 - 38) / 2 = 13, and the primary button lands at (13, 45).
    const int centredX = (viewWidth - outer) / 2;
    if (content_.kind == ExpandedKind::ready) {
        top_.reset();
        bottom_.reset();
        place(primary_, primaryContent(), "PrimaryButton", QPoint(centredX, (viewHeight - outer) / 2));
    } else {
        primary_.reset();
        if (content_.splitButtons) {
            // A centred column of two buttons 16 apart, moved right by the offset.
            const int columnHeight = 2 * outer + static_cast<int>(splitSpacing);
            const int x = centredX + static_cast<int>(buttonOffsetX);
            const int y = (viewHeight - columnHeight) / 2;
            place(top_, splitContent(true), "SplitButtonTop", QPoint(x, y));
            place(bottom_, splitContent(false), "SplitButtonBottom",
                  QPoint(x, y + outer + static_cast<int>(splitSpacing)));
        } else {
            top_.reset();
            bottom_.reset();
        }
    }
    if (content_.kind == ExpandedKind::inMeeting) {
        // Over the buttons: a 64 x 1 line across the full width on the mid-line.
        if (!divider_) divider_ = new HairlineView(this);
        QColor white(Qt::white);
        white.setAlphaF(static_cast<float>(kDividerOpacity));
        // The line spans y 63.5 to 64.5 in 50% white.
        divider_->setFill(QRectF(0, (viewHeight - kDividerHeight) / 2, viewWidth, kDividerHeight), white);
        // Raised every time, since buttons created after the divider would otherwise stack above
        // it.
        divider_->raise();
        divider_->show();
    } else {
        delete divider_;
        divider_ = nullptr;
    }
    update();
}

void ExpandedOrbView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The purple half disc fills the whole 64 × 128 view at full opacity; the buttons and divider
    // are child widgets drawn over it.
    shell_.paint(p, QPointF(0, 0), QSizeF(viewWidth, viewHeight), 1);
}

}  // namespace orb

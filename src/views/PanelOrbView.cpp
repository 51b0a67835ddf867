/*
 * Lays out a wide panel: background, optional dismiss button, title and subtitle, an optional
 * attendee avatar row, and an ExpandedOrbView at the right edge. setFields stores new fields, and
 * rebuild brings every child in line with them, creating or deleting the dismiss button and the
 * attendee container as needed. relayout then stacks the visible rows as one block centred
 * vertically. For a scheduled start with a start time, a one-second PeriodicTimeline rewrites the
 * subtitle, and it lays out again only when the subtitle's size or visibility changes.
 */
#include "views/PanelOrbView.h"

#include <cmath>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/AvatarRowView.h"
#include "views/DismissButton.h"
#include "views/ExpandedOrbView.h"
#include "views/PanelBackgroundView.h"
#include "views/PanelText.h"
#include "views/kit/Accessibility.h"
#include "views/kit/Fonts.h"
#include "views/kit/PeriodicTimeline.h"

namespace orb {
namespace {

// The smallest integer rectangle that contains r, so fractional edges are never cut off.
QRect coveringRect(const QRectF& r) { return r.toAlignedRect(); }

}  // namespace

PanelOrbView::PanelOrbView(std::shared_ptr<Scheduler> scheduler, Fields fields, QWidget* parent)
    : QWidget(parent), scheduler_(std::move(scheduler)), fields_(std::move(fields)) {
    setFixedSize(int(viewWidth), int(viewHeight));
    // Sibling order is drawing order: background, dismiss row, text, orb.
    background_ = new PanelBackgroundView(fields_.panelStyle, this);
    background_->move(0, 0);
    title_ = new PanelText("PanelTitle", this);
    subtitle_ = new PanelText("PanelSubtitle", this);
    orb_ = new ExpandedOrbView(this);
    orb_->move(int(viewWidth) - ExpandedOrbView::viewWidth, 0);
    // rebuild reads title_, subtitle_ and orb_, so they must exist before it runs.
    rebuild();
}

PanelOrbView::~PanelOrbView() = default;

void PanelOrbView::setFields(Fields fields) {
    fields_ = std::move(fields);
    rebuild();
}

QColor PanelOrbView::textColor() const {
    return fields_.panelStyle == PanelStyle::light ? toQColor(OrbColors::state7TextColor()) : QColor(Qt::white);
}

QFont PanelOrbView::primaryFont() {
    return kit::namedFontOr("Lato-Black", 14, kit::systemFont(16, QFont::ExtraBold));
}

QFont PanelOrbView::secondaryFont() {
    return kit::namedFontOr("Lato-Regular", 12, kit::systemFont(14, QFont::Normal));
}

kit::TextStyle PanelOrbView::titleStyle() const {
    kit::TextStyle style;
    style.font = primaryFont();
    style.color = textColor();
    style.tracking = -0.15;
    style.lineSpacing = 2;
    style.lineLimit = 2;
    return style;
}

kit::TextStyle PanelOrbView::subtitleStyle() const {
    kit::TextStyle style;
    style.font = secondaryFont();
    style.color = textColor();
    style.lineSpacing = 2;
    return style;
}

double PanelOrbView::textMaxWidth() const {
    const double inset = fields_.showsDismissButton ? textInsetWithDismiss : textInsetWithoutDismiss;
    return textBoxWidth - inset - textTrailingInset - defaultSpacing;
}

void PanelOrbView::rebuild() {
    background_->setStyle(fields_.panelStyle);
    // The dismiss button is created on first need and deleted, not merely hidden, when it is no
    // longer shown.
    if (fields_.showsDismissButton && !dismiss_) {
        dismiss_ = new DismissButton({}, this);
        // Below the title, and so below the text and the orb, which keeps the drawing order given
        // in the constructor.
        dismiss_->stackUnder(title_);
        // 12 points of space, then the button (its padding included), centred vertically.
        dismiss_->move(int(dismissLeading), int(std::lround((viewHeight - DismissButton::outerSize) / 2)));
        dismiss_->show();
    } else if (!fields_.showsDismissButton && dismiss_) {
        delete dismiss_;
        dismiss_ = nullptr;
    }
    if (dismiss_) {
        // The action is set again on every rebuild and captures onAction by value, so it always
        // calls the latest fields' handler.
        dismiss_->setAction([onAction = fields_.onAction] {
            if (onAction) onAction(OrbAction::dismissTapped());
        });
    }

    // The orb gets everything unchanged; its primary tooltip stays at its default.
    ExpandedOrbView::Content orb;
    orb.kind = fields_.expandedKind;
    orb.primaryIcon = fields_.primaryIcon;
    orb.splitButtons = fields_.splitButtons;
    orb.isLoading = fields_.isLoading;
    orb_->setOnAction(fields_.onAction);
    orb_->setOnShowTooltip(fields_.onShowTooltip);
    orb_->setOnHideTooltip(fields_.onHideTooltip);
    orb_->setContent(std::move(orb));

    const double maxWidth = textMaxWidth();
    title_->setStyle(titleStyle());
    title_->setAvailableWidth(maxWidth);
    title_->setText(QString::fromStdString(fields_.panelContent.title));
    // The subtitle's text is set by updateSubtitle below, not here.
    subtitle_->setStyle(subtitleStyle(), subtitleOpacity);
    subtitle_->setAvailableWidth(maxWidth);

    const bool hasAvatars = fields_.panelContent.hasAvatars();
    if (hasAvatars) {
        if (!attendeeContainer_) {
            // Built only with attendees to show: without them the column has no row at all.
            attendeeContainer_ = new QWidget(this);
            attendeeContainer_->setAttribute(Qt::WA_TransparentForMouseEvents);
            kit::setAccessibilityIdentifier(attendeeContainer_, "AttendeeContainer");
            kit::setAccessibilityGrouping(attendeeContainer_, kit::AccessibilityChildren::contain);
            avatars_ = new AvatarRowView(attendeeContainer_);
            // Stacked under the orb, so the orb draws over the avatar row.
            attendeeContainer_->stackUnder(orb_);
            attendeeContainer_->show();
        }
        avatars_->setAttendees(*fields_.panelContent.attendees);
    } else if (attendeeContainer_) {
        delete attendeeContainer_;
        attendeeContainer_ = nullptr;
        avatars_ = nullptr;
    }

    // A new schedule from now: only the scheduled start's countdown changes
    // between ticks; every other subtitle is read once.
    timeline_.reset();
    const Date now = scheduler_->now();
    if (fields_.state == OrbState::panelScheduledEngagementStart && fields_.panelContent.startTime) {
        // Starts at now with a one-second period; each tick hands its time to updateSubtitle.
        timeline_ = std::make_unique<kit::PeriodicTimeline>(scheduler_, now, 1.0, [this](Date t) { updateSubtitle(t); });
    } else {
        updateSubtitle(now);
    }
    // Lays out again even if updateSubtitle already did, since the title or the avatars may have
    // changed.
    relayout();
}

void PanelOrbView::updateSubtitle(Date t) {
    const std::optional<std::string> text = fields_.panelContent.displaySubtitle(t, fields_.state);
    // Read before setVisible, so a change between shown and hidden is caught.
    const bool wasShown = !subtitle_->isHidden();
    // setText reports whether the text size changed; a missing subtitle is set empty and hidden.
    const bool sizeChanged = subtitle_->setText(text ? QString::fromStdString(*text) : QString());
    subtitle_->setVisible(text.has_value());
    // A tick whose new text keeps the same size and visibility moves nothing.
    if (sizeChanged || wasShown != text.has_value()) relayout();
}

void PanelOrbView::relayout() {
    const double inset = fields_.showsDismissButton ? textInsetWithDismiss : textInsetWithoutDismiss;
    const bool hasAvatars = fields_.panelContent.hasAvatars();
    const double spacing = hasAvatars ? spacingWithAvatars : spacingWithoutAvatars;
    const bool hasSubtitle = !subtitle_->isHidden();

    const QSizeF titleSize = title_->textSize();
    const QSizeF subtitleSize = subtitle_->textSize();
    const double rowWidth = AvatarRowView::totalWidth(hasAvatars ? fields_.panelContent.attendees->size() : 0);
    const double containerHeight = avatarTopSpace + AvatarRowView::avatarSize;

    // Example: a title 36 high and a subtitle 16 high with spacing 4, no avatars, give 56, so y
    // starts at (128 − 56) / 2 = 36 for a viewHeight of 128.
    double blockHeight = titleSize.height();
    if (hasSubtitle) blockHeight += spacing + subtitleSize.height();
    if (hasAvatars) blockHeight += spacing + containerHeight;

    TextLayout layout;
    double y = (viewHeight - blockHeight) / 2;
    layout.title = QRectF(inset, y, titleSize.width(), titleSize.height());
    y += titleSize.height();
    if (hasSubtitle) {
        y += spacing;
        layout.subtitle = QRectF(inset, y, subtitleSize.width(), subtitleSize.height());
        y += subtitleSize.height();
    }
    if (hasAvatars) {
        y += spacing;
        layout.attendeeContainer = QRectF(inset, y, rowWidth, containerHeight);
        layout.avatarRow = QRectF(inset, y + avatarTopSpace, rowWidth, AvatarRowView::avatarSize);
    }
    layout_ = layout;

    title_->setFrame(layout.title);
    if (layout.subtitle) subtitle_->setFrame(*layout.subtitle);
    // The layout has an avatar row only when hasAvatars holds, and the container exists only once
    // rebuild has made it.
    if (layout.attendeeContainer && attendeeContainer_) {
        // The container reaches over the rings' overflow at the sides and the bottom.
        const double m = AvatarRowView::ringOverflow;
        const QRectF c = layout.attendeeContainer->adjusted(-m, 0, m, m);
        // The widened fractional frame is rounded out to whole points. The avatar row is then
        // placed relative to that rounded top-left, so it keeps its fractional position in the
        // panel.
        const QRect covering = coveringRect(c);
        attendeeContainer_->setGeometry(covering);
        avatars_->placeFrame(layout.avatarRow->topLeft() - QPointF(covering.topLeft()));
    }
}

}  // namespace orb

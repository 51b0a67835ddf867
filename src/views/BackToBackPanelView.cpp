/*
 * Builds the back-to-back meetings panel from child widgets over a light background. The children
 * are a dismiss button, a header, Now and Next rows of label and title, an optional countdown, a
 * vertical divider and the expanded orb at the right edge. rebuild() pushes the current Fields
 * into every child and restarts a one-second timeline that refreshes the countdown. relayout()
 * then measures the rows and centres the whole column vertically. The countdown calls relayout
 * only when its size or visibility changes.
 */
#include "views/BackToBackPanelView.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/DismissButton.h"
#include "views/ExpandedOrbView.h"
#include "views/HairlineView.h"
#include "views/PanelBackgroundView.h"
#include "views/PanelText.h"
#include "views/kit/Accessibility.h"
#include "views/kit/Fonts.h"
#include "views/kit/PeriodicTimeline.h"
#include "views/kit/Symbols.h"

namespace orb {
namespace {

kit::TextStyle textStyle(const QFont& font, const QColor& color, int lineLimit = 0) {
    kit::TextStyle s;
    s.font = font;
    s.color = color;
    s.lineLimit = lineLimit;
    return s;
}

}  // namespace

// The calendar symbol and "Back-to-Back Meetings", 4 points apart, centred vertically.
class BackToBackPanelView::HeaderRow : public QWidget {
public:
    static inline const QString text = QStringLiteral("Back-to-Back Meetings");

    explicit HeaderRow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setLook(const QColor& color, const QFont& font) {
        color_ = color;
        font_ = font;
        // The text layout and the symbol size are measured here, once per look, and both
        // contentSize() and paintEvent reuse them.
        textLayout_ = kit::layoutText(text, textStyle(font_, color_, 1), 0);
        symbolSize_ = kit::symbolSize("calendar", symbolPixelSize, QFont::DemiBold);
        update();
    }
    QSizeF contentSize() const {
        // The width sums symbol, gap and text; the height is the taller of symbol and text.
        return {symbolSize_.width() + headerSpacing + textLayout_.size.width(),
                std::max(symbolSize_.height(), textLayout_.size.height())};
    }
    void setFrame(const QRectF& frame) {
        frame_ = frame;
        // toAlignedRect rounds outward and the extra point widens the widget, so a fractional
        // frame does not clip the end of the text.
        setGeometry(frame.adjusted(0, 0, 1, 0).toAlignedRect());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Shifts painting from the widget's integer origin to the frame's fractional origin, so
        // the drawing below works in frame coordinates.
        p.translate(frame_.topLeft() - QPointF(pos()));
        const double h = frame_.height();
        // The symbol is centred at half its width and half the frame height, so its left edge sits
        // at the frame's left.
        kit::drawSymbol(p, "calendar", QPointF(symbolSize_.width() / 2, h / 2), symbolPixelSize, QFont::DemiBold,
                        color_);
        const double x = symbolSize_.width() + headerSpacing;
        const double y = (h - textLayout_.size.height()) / 2;
        // The text rect gets one point more than its measured width, matching the widget's extra
        // point.
        kit::drawText(p, QRectF(x, y, textLayout_.size.width() + 1, textLayout_.size.height()), text,
                      textStyle(font_, color_, 1));
    }

private:
    QColor color_;
    QFont font_;
    kit::TextLayoutResult textLayout_;
    QSizeF symbolSize_;
    QRectF frame_;
};

BackToBackPanelView::BackToBackPanelView(std::shared_ptr<Scheduler> scheduler, Fields fields, QWidget* parent)
    : QWidget(parent), scheduler_(std::move(scheduler)), fields_(std::move(fields)) {
    setFixedSize(int(viewWidth), int(viewHeight));
    // Sibling order is drawing order: background, dismiss row, divider, column, orb.
    background_ = new PanelBackgroundView(PanelStyle::light, this);
    background_->move(0, 0);
    dismiss_ = new DismissButton({}, this);
    // 12 points from the left and centred vertically.
    dismiss_->move(12, int(std::lround((viewHeight - DismissButton::outerSize) / 2)));
    divider_ = new HairlineView(this);
    header_ = new HeaderRow(this);
    now_ = {new PanelText("BackToBackNowLabel", this), new PanelText("BackToBackCurrentTitle", this)};
    next_ = {new PanelText("BackToBackNextLabel", this), new PanelText("BackToBackNextTitle", this)};
    now_.label->setText("Now:");
    next_.label->setText("Next:");
    countdown_ = new PanelText("CountdownLabel", this);
    orb_ = new ExpandedOrbView(this);
    // Puts the orb flush with the panel's right edge.
    orb_->move(int(viewWidth) - ExpandedOrbView::viewWidth, 0);
    // rebuild fills every child and lays them out, so the panel is complete once construction
    // ends.
    rebuild();
}

BackToBackPanelView::~BackToBackPanelView() = default;

void BackToBackPanelView::setFields(Fields fields) {
    fields_ = std::move(fields);
    rebuild();
}

QColor BackToBackPanelView::headerColor() { return toQColor(OrbColors::state10HeaderColor()); }
QColor BackToBackPanelView::primaryTextColor() { return toQColor(OrbColors::state10PrimaryTextColor()); }
QColor BackToBackPanelView::secondaryTextColor() { return toQColor(OrbColors::state10SecondaryTextColor()); }
QColor BackToBackPanelView::dividerColor() { return toQColor(OrbColors::state10DividerColor()); }

QFont BackToBackPanelView::headerFont() { return kit::namedFontOr("Lato-Bold", 12, kit::systemFont(12, QFont::Bold)); }
QFont BackToBackPanelView::labelFont() {
    return kit::namedFontOr("Lato-Regular", 14, kit::systemFont(14, QFont::Normal));
}
QFont BackToBackPanelView::titleFont() {
    return kit::namedFontOr("Lato-Black", 14, kit::systemFont(14, QFont::ExtraBold));
}
QFont BackToBackPanelView::countdownFont() {
    return kit::namedFontOr("Lato-Regular", 12, kit::systemFont(12, QFont::Normal));
}
QFont BackToBackPanelView::defaultFont() { return kit::systemFont(13, QFont::Normal); }

double BackToBackPanelView::columnMaxWidth() const {
    return textBoxWidth - columnLeading - columnTrailing - defaultSpacing;
}

void BackToBackPanelView::rebuild() {
    // onAction is copied into the lambda, so the button keeps the callback of this rebuild; an
    // empty callback makes the tap do nothing.
    dismiss_->setAction([onAction = fields_.onAction] {
        if (onAction) onAction(OrbAction::dismissTapped());
    });
    ExpandedOrbView::Content orb;
    orb.kind = ExpandedKind::inMeeting;
    orb.splitButtons = fields_.splitButtons;
    orb.isLoading = fields_.isLoading;
    orb_->setOnAction(fields_.onAction);
    orb_->setOnShowTooltip(fields_.onShowTooltip);
    orb_->setOnHideTooltip(fields_.onHideTooltip);
    orb_->setContent(std::move(orb));

    header_->setLook(headerColor(), headerFont());
    const double maxWidth = columnMaxWidth();
    for (MeetingRow* row : {&now_, &next_}) {
        row->label->setStyle(textStyle(labelFont(), primaryTextColor(), 1));
        row->label->setAvailableWidth(0);
        row->title->setStyle(textStyle(titleFont(), primaryTextColor(), 1));
    }
    now_.title->setText(QString::fromStdString(fields_.content.currentMeetingTitle));
    next_.title->setText(QString::fromStdString(fields_.content.nextMeetingTitle));
    countdown_->setStyle(textStyle(countdownFont(), secondaryTextColor()));
    // The countdown gets the whole column width; each title gets its width in layoutRow, from what
    // its label leaves.
    countdown_->setAvailableWidth(maxWidth);

    // The old timeline is destroyed before the new one is made, so its callback cannot run once
    // the new one exists.
    timeline_.reset();
    // Ticks every 1.0 seconds from the scheduler's current time and passes each tick's time to
    // updateCountdown.
    timeline_ = std::make_unique<kit::PeriodicTimeline>(scheduler_, scheduler_->now(), 1.0,
                                                        [this](Date t) { updateCountdown(t); });
    relayout();
}

void BackToBackPanelView::updateCountdown(Date t) {
    const std::optional<std::string> text = fields_.content.countdownTimeText(t);
    const bool wasShown = !countdown_->isHidden();
    // setText reports whether the text's size changed; an absent countdown clears the text and
    // hides the label.
    const bool sizeChanged = countdown_->setText(text ? QString::fromStdString(*text) : QString());
    countdown_->setVisible(text.has_value());
    // A tick that keeps the size and visibility does no geometry work.
    if (sizeChanged || wasShown != text.has_value()) relayout();
}

QRectF BackToBackPanelView::layoutRow(MeetingRow& row, double top, QRectF& labelFrame, QRectF& titleFrame) {
    const double maxWidth = columnMaxWidth();
    const QFontMetricsF space(defaultFont());
    const double spaceWidth = space.horizontalAdvance(QStringLiteral(" "));
    const QSizeF label = row.label->textSize();
    // The title takes what the label and the space leave, on one line.
    row.title->setAvailableWidth(std::max(0.0, maxWidth - label.width() - spaceWidth));
    const QSizeF title = row.title->textSize();
    // The default font's line spacing sets a minimum row height, and the label and the title are
    // each centred within the row.
    const double h = std::max({label.height(), space.lineSpacing(), title.height()});
    labelFrame = QRectF(columnLeading, top + (h - label.height()) / 2, label.width(), label.height());
    titleFrame = QRectF(columnLeading + label.width() + spaceWidth, top + (h - title.height()) / 2, title.width(),
                        title.height());
    row.label->setFrame(labelFrame);
    row.title->setFrame(titleFrame);
    // The returned rect spans label, space and title, not the whole column width.
    return QRectF(columnLeading, top, label.width() + spaceWidth + title.width(), h);
}

void BackToBackPanelView::relayout() {
    Layout layout;
    const QSizeF header = header_->contentSize();
    // Heights first: the column is centred as a whole.
    QRectF unusedLabel, unusedTitle;
    // This first pass only reads the heights; the frames it sets are replaced by the second pass
    // below.
    const double nowHeight = layoutRow(now_, 0, unusedLabel, unusedTitle).height();
    const double nextHeight = layoutRow(next_, 0, unusedLabel, unusedTitle).height();
    const bool hasCountdown = !countdown_->isHidden();
    const QSizeF countdown = countdown_->textSize();

    // rowGap separates the two rows, with columnSpacing on each side of it.
    double contentHeight = header.height() + columnSpacing + nowHeight + columnSpacing + rowGap + columnSpacing +
                           nextHeight;
    if (hasCountdown) contentHeight += columnSpacing + countdown.height();
    // A negative top inset: the padded box is 5 points shorter and centred;
    // the column reaches 5 points above it.
    const double paddedHeight = contentHeight + columnTopInset;
    // With assumed numbers, a 100-point view, 80 points of content and an inset of -5 give a
    // padded height of 75 centred at 12.5, and the column starts 5 points higher, at 7.5.
    double y = (viewHeight - paddedHeight) / 2 + columnTopInset;
    layout.column = QRectF(columnLeading, y, columnMaxWidth(), contentHeight);

    layout.header = QRectF(columnLeading, y, header.width(), header.height());
    header_->setFrame(layout.header);
    y += header.height() + columnSpacing;
    layout.nowRow = layoutRow(now_, y, layout.nowLabel, layout.nowTitle);
    y += nowHeight + columnSpacing + rowGap + columnSpacing;
    layout.nextRow = layoutRow(next_, y, layout.nextLabel, layout.nextTitle);
    y += nextHeight;
    // A hidden countdown gets no frame in the layout, and its widget keeps its old frame.
    if (hasCountdown) {
        y += columnSpacing;
        layout.countdown = QRectF(columnLeading, y, countdown.width(), countdown.height());
        countdown_->setFrame(*layout.countdown);
    }

    // The divider is dividerHeight tall, centred vertically, and runs from dividerLeading to the
    // right edge.
    layout.divider = QRectF(dividerLeading, (viewHeight - dividerHeight) / 2, viewWidth - dividerLeading, dividerHeight);
    divider_->setFill(layout.divider, dividerColor());
    // The finished layout replaces the stored one in a single assignment.
    layout_ = layout;
}

}  // namespace orb

#include "windows/OrbTooltip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "log/Log.h"
#include "model/OrbColor.h"
#include "platform/linux/Screens.h"
#include "platform/linux/WindowAnimationContext.h"
#include "views/kit/Fonts.h"
#include "windows/WindowText.h"

namespace orb {
namespace {

// The label's fixed line height (its paragraph style's minimum and maximum).
constexpr double kLineHeight = 11;

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QColor qColor(const OrbColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

// No tooltip is wider than a screen: its arrow points at a button on one.
double cappedWidth(double width) {
    double widest = 0;
    for (const Screen& screen : Screens::all()) widest = std::max(widest, screen.frame.size.width);
    return widest > 0 ? std::min(width, widest) : width;
}

double windowWidthFor(const QString& text) {
    return cappedWidth(OrbTooltip::fittedTextSize(text).width() + 2 * OrbTooltip::padding + OrbTooltip::arrowWidth);
}

// The room from the left edge of the screen under the arrow's tip to the tip.
std::optional<double> roomLeftOf(Point tip) {
    for (const Screen& screen : Screens::all()) {
        const Rect& f = screen.frame;
        if (tip.x > f.origin.x && tip.x <= f.origin.x + f.size.width && tip.y >= f.origin.y &&
            tip.y <= f.origin.y + f.size.height)
            return tip.x - f.origin.x;
    }
    return std::nullopt;
}

FloatingWindowSettings tooltipSettings(const QString& text) {
    const double width = windowWidthFor(text);
    Log::app().debug("OrbTooltip: calculated size: %f x %f", width, OrbTooltip::tooltipHeight);
    FloatingWindowSettings s;
    s.contentRect = Rect{{0, 0}, {width, OrbTooltip::tooltipHeight}};
    s.level = kFloatingWindowLevelAbove;
    s.ignoresMouseEvents = true;
    s.joinsAllSpaces = true;
    s.hasShadow = true;
    s.alphaValue = 0;
    return s;
}

}  // namespace

OrbTooltip::OrbTooltip(std::string_view text, std::shared_ptr<Scheduler> scheduler)
    : FloatingWindow(tooltipSettings(qText(text))), scheduler_(std::move(scheduler)), text_(qText(text)) {
    setupWindow();
    setupContent(text_);
    Log::app().debug("OrbTooltip: init complete - frame: %s", describeFrame(frame()));
}

OrbTooltip::~OrbTooltip() = default;

QFont OrbTooltip::labelFont() { return kit::systemFont(fontSize, QFont::Medium); }

QSizeF OrbTooltip::fittedTextSize(const QString& text) {
    const QFontMetricsF metrics(labelFont());
    return QSizeF(std::ceil(metrics.size(Qt::TextSingleLine, text).width()), kLineHeight);
}

QPainterPath OrbTooltip::arrowPath() {
    // (0, 0), (6, 8), (0, 16): symmetric, so the same in either y direction.
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(arrowWidth, arrowHeight / 2);
    path.lineTo(0, arrowHeight);
    path.closeSubpath();
    return path;
}

void OrbTooltip::setupWindow() {
    // Level, click-through, every desktop, shadow and opacity 0 are the window's
    // settings from its creation; nothing here may recreate the native window.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setObjectName(QStringLiteral("OrbTooltip"));
}

void OrbTooltip::setupContent(const QString& text) {
    const QSizeF fitted = fittedTextSize(text);
    textWidth_ = fitted.width();
    // The window's y runs downwards here; (20 - 2 - 16) = 2 from the top as from the bottom.
    arrow_ = QRectF(0, (tooltipHeight - arrowHeight) / 2, arrowWidth, arrowHeight);
    label_ = QRectF(padding, (tooltipHeight - fitted.height()) / 2, fitted.width(), fitted.height());
    layoutParts(width());
    setAccessibleName(text);
}

void OrbTooltip::layoutParts(double windowWidth) {
    background_ = QRectF(0, 0, windowWidth - arrowWidth, tooltipHeight);
    arrow_.moveLeft(windowWidth - arrowWidth);
    // A text wider than the room is cut at the label's edge.
    label_.moveLeft(padding);
    label_.setWidth(std::max(0.0, std::min(textWidth_, windowWidth - 2 * padding - arrowWidth)));
}

void OrbTooltip::setText(std::string_view text) {
    text_ = qText(text);
    textWidth_ = fittedTextSize(text_).width();
    Rect f = FloatingWindow::frame();
    f.size.width = cappedWidth(textWidth_ + 2 * padding + arrowWidth);
    FloatingWindow::setFrame(f, true);
    layoutParts(f.size.width);
    setAccessibleName(text_);
    update();
}

void OrbTooltip::setFrame(Rect frame, bool display) {
    // The arrow's tip (the right edge) and the vertical centre stay; the
    // width gives way where the screen ends on the left.
    const Point tip{frame.origin.x + frame.size.width, frame.origin.y + frame.size.height / 2};
    if (const auto room = roomLeftOf(tip); room && frame.size.width > *room) {
        frame.origin.x = tip.x - *room;
        frame.size.width = *room;
    }
    FloatingWindow::setFrame(frame, display);
    layoutParts(frame.size.width);
    update();
}

void OrbTooltip::setAlphaValue(double alpha) {
    finishFade();
    FloatingWindow::setAlphaValue(alpha);
}

void OrbTooltip::animateAlphaValue(double alpha, double duration, std::function<void()> completion) {
    finishFade();
    fadeCompletion_ = std::move(completion);
    const unsigned generation = ++fadeGeneration_;
    QPointer<OrbTooltip> self(this);
    WindowAnimationContext::runAnimationGroup(
        scheduler_,
        [&](AnimationGroup& group) {
            group.duration = duration;
            animator().setAlphaValue(alpha);
        },
        [self, generation] {
            if (self && self->fadeGeneration_ == generation) self->finishFade();
        });
}

void OrbTooltip::finishFade() {
    ++fadeGeneration_;
    if (auto done = std::exchange(fadeCompletion_, {})) done();
}

void OrbTooltip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor body = qColor(OrbColors::toolTipBackgroundColor());
    QPainterPath bodyPath;
    bodyPath.addRoundedRect(background_, cornerRadius, cornerRadius);
    painter.fillPath(bodyPath, body);
    painter.fillPath(arrowPath().translated(arrow_.topLeft()), body);

    // One line, centred, cut at the label's edges without an ellipsis; a
    // line wider than the label shows its beginning.
    const QRectF line(label_.left(), 0, label_.width(), height());
    painter.setClipRect(line);
    painter.setFont(labelFont());
    painter.setPen(Qt::white);
    const Qt::Alignment horizontal = textWidth_ > label_.width() ? Qt::AlignLeft : Qt::AlignHCenter;
    painter.drawText(textWidth_ > label_.width() ? QRectF(line.left(), 0, textWidth_, height()) : line,
                     horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace orb

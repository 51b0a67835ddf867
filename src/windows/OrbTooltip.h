#pragma once
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/Scheduler.h"
#include "platform/TooltipWindow.h"
#include "platform/linux/FloatingWindow.h"

namespace orb {

// The label beside a hovered button: one line of white text on a dark
// rounded body, with an arrow on its right edge pointing at the button. A
// window of its own, one level above the orb, that never takes clicks, focus
// or activation. Sized to its text: (text width + 18) x 20, but never wider
// than the room between the screen's left edge and the arrow's tip.
class OrbTooltip final : public FloatingWindow, public TooltipWindow {
    Q_OBJECT
public:
    static constexpr double padding = 6;
    static constexpr double tooltipHeight = 20;
    static constexpr double arrowWidth = 6;
    static constexpr double arrowHeight = 16;
    static constexpr double cornerRadius = 4;
    static constexpr double fontSize = 11;

    // Invisible (opacity 0) and not on screen. Fades run on `scheduler`.
    OrbTooltip(std::string_view text, std::shared_ptr<Scheduler> scheduler);
    ~OrbTooltip() override;

    bool canBecomeKey() const { return false; }
    bool canBecomeMain() const { return false; }

    // TooltipWindow.
    void setText(std::string_view text) override;
    Rect frame() const override { return FloatingWindow::frame(); }
    void setFrame(Rect frame, bool display) override;
    void setAlphaValue(double alpha) override;
    void animateAlphaValue(double alpha, double duration, std::function<void()> completion) override;
    void orderFrontRegardless() override { FloatingWindow::orderFrontRegardless(); }
    void orderOut() override { FloatingWindow::orderOut(); }

    QString text() const { return text_; }
    // The label's font: the system font, 11 pixels, medium.
    static QFont labelFont();
    // The fitted size of a text in the label's style (one line).
    static QSizeF fittedTextSize(const QString& text);

    // The parts, in the window's coordinates (origin top-left, y down).
    QRectF backgroundFrame() const { return background_; }
    QRectF arrowFrame() const { return arrow_; }
    QRectF labelFrame() const { return label_; }
    // The arrow triangle in the arrow's own coordinates, tip to the right.
    static QPainterPath arrowPath();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupWindow();
    void setupContent(const QString& text);
    void finishFade();
    void layoutParts(double windowWidth);

    std::shared_ptr<Scheduler> scheduler_;
    QString text_;
    double textWidth_ = 0;  // the fitted width of the whole text
    QRectF background_;
    QRectF arrow_;
    QRectF label_;
    // The fade now running: its completion and the group that ends it.
    std::function<void()> fadeCompletion_;
    unsigned fadeGeneration_ = 0;
};

}  // namespace orb

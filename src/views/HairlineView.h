#pragma once
#include <QColor>
#include <QRectF>
#include <QWidget>

namespace orb {

// A thin horizontal rectangle filled with one colour, placed at fractional
// points in its parent. Its top and bottom land on whole device pixels of
// whatever it is drawn on, so it stays one crisp line at every pixel ratio.
// Takes no pointer input.
class HairlineView : public QWidget {
public:
    explicit HairlineView(QWidget* parent = nullptr);
    void setFill(const QRectF& frame, const QColor& color);
    const QRectF& frame() const { return frame_; }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF frame_;
    QColor color_;
};

}  // namespace orb

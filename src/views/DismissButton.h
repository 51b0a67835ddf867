#pragma once
#include <QColor>
#include <functional>

#include "views/kit/Animated.h"
#include "views/kit/InteractiveView.h"

namespace orb {

// The panels' close button: an 18-point rounded square with a white cross in
// a 26 × 26 square. Darkens and grows by 1.05 under the pointer, reports
// hover to nobody, always takes input; clicks count on the face's square.
class DismissButton : public kit::InteractiveView {
    Q_OBJECT
public:
    static constexpr double faceSize = 18;
    static constexpr double faceCornerRadius = 3;
    static constexpr double padding = 4;
    static constexpr double outerSize = faceSize + 2 * padding;
    static constexpr double hoverScale = 1.05;

    explicit DismissButton(std::function<void()> action, QWidget* parent = nullptr);

    // A rebuild: only the action is given; hover stays.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    QColor faceColor() const { return color_.value(); }
    double faceScale() const { return scale_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool onFace(const QPointF& point) const;
    std::function<void()> action_;
    kit::Animated<QColor> color_;
    kit::Animated<double> scale_;
    bool pressed_ = false;
};

}  // namespace orb

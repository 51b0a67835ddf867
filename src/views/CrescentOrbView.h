#pragma once
#include <QRectF>
#include <QSizeF>
#include <functional>

#include "model/OrbViewModel.h"
#include "views/ViewCallbacks.h"
#include "views/OrbShellView.h"
#include "views/kit/Animated.h"
#include "views/kit/InteractiveView.h"

namespace orb {

// The collapsed orb: the tip of a navy half disc with a soft white glow at
// the right edge of a 43 × 108 frame. Under the pointer the tip grows, turns
// purple and shows part of the inner circle. The hit area is the visible box
// with the transparent glow strip left of it, and grows with it. A click
// reports the primary action; hover is its own and reported to nobody.
class CrescentOrbView : public kit::InteractiveView {
    Q_OBJECT
public:
    static constexpr double shadowPadding = 20;
    static constexpr double innerCircleOffsetX = -5;
    static constexpr double frameWidth = shadowPadding + 23;
    static constexpr double frameHeight = 108;
    static QSizeF fullOrbSize() { return {64, 128}; }
    static QSizeF windowSize(bool hovering) { return hovering ? QSizeF(23, 108) : QSizeF(10, 76); }

    explicit CrescentOrbView(OnOrbAction onAction, QWidget* parent = nullptr);

    void setOnAction(OnOrbAction onAction) { onAction_ = std::move(onAction); }

    bool isHovering() const { return isHovered(); }
    // The box now (it animates): the hit area, in this view's coordinates.
    QRectF boxRect() const;
    double navyOpacity() const { return 1 - hover_.value(); }
    double purpleOpacity() const { return hover_.value(); }
    double innerCircleOpacity() const { return hover_.value(); }
    const OrbShellLayer& navyShell() const { return navy_; }
    const OrbShellLayer& purpleShell() const { return purple_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void hoverChanged(bool hovering);
    void boxChanged();

    OnOrbAction onAction_;
    OrbShellLayer navy_;
    OrbShellLayer purple_;
    kit::Animated<QSizeF> window_;
    kit::Animated<double> hover_;  // 0 at rest, 1 under the pointer
};

}  // namespace orb

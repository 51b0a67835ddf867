#pragma once
#include <QColor>
#include <QWidget>

#include "model/OrbState.h"

namespace orb {

// The 376 × 128 background of the wide panels: the panel shape in the
// colour of the panel style. Pointer input passes through it.
class PanelBackgroundView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewWidth = 376;
    static constexpr int viewHeight = 128;

    explicit PanelBackgroundView(PanelStyle style, QWidget* parent = nullptr);

    void setStyle(PanelStyle style);
    PanelStyle style() const { return style_; }
    // Light: the state-7 panel colour; dark: the panel background colour.
    static QColor backgroundColor(PanelStyle style);

    QSize sizeHint() const override { return {viewWidth, viewHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelStyle style_;
};

}  // namespace orb

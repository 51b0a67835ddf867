#pragma once
#include <QColor>
#include <QImage>
#include <functional>
#include <optional>
#include <string>

#include "model/Geometry.h"
#include "model/OrbIcon.h"
#include "views/OrbIconView.h"
#include "views/kit/Animated.h"
#include "views/kit/InteractiveView.h"

namespace orb {

// The round action button: a 30-point disc in a 38 × 38 square. Under the
// pointer it darkens, grows by 1.05 and may show its hover icon; while loading
// it shows a turning ring and takes no input; disabled it fades to 0.4 and
// takes no input. Hover is reported with the unscaled outer square in window
// content coordinates. Clicks count on the face's square, not the padding.
class CircleButton : public kit::InteractiveView {
    Q_OBJECT
public:
    static constexpr double faceSize = 30;
    static constexpr double cornerRadius = 24;
    static constexpr double padding = 4;
    static constexpr double outerSize = faceSize + 2 * padding;
    static constexpr double ringDiameter = 34;
    static constexpr double hoverScale = 1.05;

    // What the parent gives at every rebuild.
    struct Content {
        OrbIcon icon;
        std::function<void()> action;
        std::string tooltipText;
        std::optional<std::string> accessibilityHint;
        bool isLoading = false;
        bool isDisabled = false;
        std::optional<std::string> hoverIcon;  // a symbol name
        std::function<void(bool hovering, Rect frame)> onHoverChange;
    };

    explicit CircleButton(Content content, QWidget* parent = nullptr);
    ~CircleButton() override;

    // A rebuild: hover and spin stay; `spin` follows a change of loading.
    void setContent(Content content);
    const Content& content() const { return content_; }

    // Per-view state and what is drawn from it, for tests and the gallery.
    bool spin() const { return spin_; }
    double ringRotation() const { return rotation_.value(); }
    QColor faceColor() const { return color_.value(); }
    double faceScale() const { return scale_.value(); }
    bool isRingInView() const { return ringInView_; }
    OrbIconView& iconView() { return icon_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void hoverChanged(bool hovering);
    void applyInput();
    void updateScreenState();
    void setSpin(bool spin);
    void drawContent(QPainter& painter);
    bool onFace(const QPointF& point) const;
    void changed();
    bool showsHoverIcon() const;

    Content content_;
    OrbIconView icon_;
    kit::Animated<QColor> color_;
    kit::Animated<double> scale_;
    kit::Animated<double> hoverIconShare_;  // 0: the icon, 1: the hover icon
    kit::Animated<double> rotation_;        // degrees
    bool spin_ = false;
    bool onScreen_ = false;
    bool ringInView_ = false;
    bool pressed_ = false;
    QImage faded_;  // the whole button flattened for the disabled opacity
    bool fadedDirty_ = true;
};

// Converts a view rectangle to the model's rectangle.
Rect toRect(const QRectF& rect);

}  // namespace orb

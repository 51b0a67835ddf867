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

// What both orb buttons share: a square face centred in a padded square. The
// pointer hovers the whole padded square; a click counts on the face's square
// (scaled with the face), never on the padding. Under the pointer the face
// takes the hover colour and grows by 1.05, eased in and out over 0.12 s.
class FaceButton : public kit::InteractiveView {
    Q_OBJECT
public:
    static constexpr double hoverScale = 1.05;
    static constexpr double hoverDuration = 0.12;

    QColor faceColor() const { return color_.value(); }
    double faceScale() const { return scale_.value(); }
    QSize sizeHint() const override;

protected:
    FaceButton(double faceSize, double padding, QWidget* parent);

    // A click on the face, while the button takes input.
    virtual void clicked() = 0;
    // Inside the hover animation, after the flag changed: more values to move with it.
    virtual void animateHover(bool /*hovering*/) {}
    // After the hover change and its animation began.
    virtual void hoverChanged(bool /*hovering*/) {}
    // Something drawn changed.
    virtual void changed() { update(); }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    double outerSide() const { return outer_; }

private:
    bool onFace(const QPointF& point) const;
    double face_;
    double outer_;
    kit::Animated<QColor> color_;
    kit::Animated<double> scale_;
    bool pressed_ = false;
};

// The round action button: a 30-point disc in a 38 × 38 square. Under the
// pointer it darkens, grows by 1.05 and may show its hover icon; while loading
// it shows a turning ring and takes no input; disabled it fades to 0.4 and
// takes no input. Hover is reported with the unscaled outer square in window
// content coordinates. Clicks count on the face's square, not the padding.
class CircleButton : public FaceButton {
    Q_OBJECT
public:
    static constexpr double faceSize = 30;
    static constexpr double cornerRadius = 24;
    static constexpr double padding = 4;
    static constexpr double outerSize = faceSize + 2 * padding;
    static constexpr double ringDiameter = 34;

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
    bool isRingInView() const { return ringInView_; }
    OrbIconView& iconView() { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void clicked() override;
    void animateHover(bool hovering) override;
    void hoverChanged(bool hovering) override;
    void changed() override;

private:
    void applyInput();
    void updateScreenState();
    void setSpin(bool spin);
    void drawContent(QPainter& painter);
    bool showsHoverIcon() const;

    Content content_;
    OrbIconView icon_;
    kit::Animated<double> hoverIconShare_;  // 0: the icon, 1: the hover icon
    kit::Animated<double> rotation_;        // degrees
    bool spin_ = false;
    bool onScreen_ = false;
    bool ringInView_ = false;
    QImage faded_;  // the whole button flattened for the disabled opacity
    bool fadedDirty_ = true;
};

// Converts a view rectangle to the model's rectangle.
Rect toRect(const QRectF& rect);

}  // namespace orb

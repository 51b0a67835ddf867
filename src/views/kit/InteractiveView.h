#pragma once
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

namespace orb::kit {

// A custom-painted view with the input and geometry services the orb's views
// use: hover enter and leave, a single tap, a hit shape, hit testing off and
// its frame in the window's content coordinates.
class InteractiveView : public QWidget {
    Q_OBJECT
public:
    explicit InteractiveView(QWidget* parent = nullptr);

    // Called with true when the pointer enters the hit shape, false when it leaves.
    void setOnHoverChange(std::function<void(bool hovering)> onHoverChange);
    // Called when a left press and its release both fall inside the hit shape.
    void setOnTap(std::function<void()> onTap);

    // The shape, in this view's coordinates, that takes the pointer; the whole
    // rectangle when none is set.
    void setHitShape(std::optional<QPainterPath> shape);
    bool hitTest(const QPointF& point) const;

    // Off: the view takes no pointer input at all; input reaches what lies below.
    // Turning it off while hovered does not report a leave.
    void setHitTestingEnabled(bool enabled);
    bool isHitTestingEnabled() const { return hitTesting_; }

    bool isHovered() const { return hovered_; }
    // The view whose hover change is being reported now, from inside its
    // onHoverChange callback (and what that calls); null elsewhere. Tells
    // whoever gets the report which view it came from.
    static InteractiveView* reportingHover();

    // Taps the view as a click would (accessibility's press action); nothing
    // when hit testing is off.
    void performTap();

    // This view's rectangle in the coordinates of its window's content (origin top-left).
    QRectF frameInWindow() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);
    std::function<void(bool)> onHoverChange_;
    std::function<void()> onTap_;
    std::optional<QPainterPath> hitShape_;
    bool hitTesting_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace orb::kit

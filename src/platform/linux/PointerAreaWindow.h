#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QPointF>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;
class QWindow;

namespace orb {

// Without a compositor a window is shaped to its painted pixels, and the X
// server gives a window the pointer only inside its bounding shape: an input
// shape cannot reach beyond it. An InputOnly window is never drawn, so it can
// lie over the clear parts of the area and take the pointer there. This one
// stands over `target`'s area, follows it, and hands every pointer event it
// gets to `target`'s window as if that window had had it. X11 only (elsewhere
// it does nothing); main thread only.
//
// To the target's views the two windows are one: the pointer crossing from
// one into the other leaves neither; a leave reaches them only once it is
// over neither.
class PointerAreaWindow final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit PointerAreaWindow(QWidget& target);
    ~PointerAreaWindow() override;

    // The area in target's coordinates; none takes the window off the screen.
    void setArea(std::optional<QRect> area);
    std::optional<QRect> area() const { return area_; }
    // Places it again over the target (after the target moved, was restacked
    // or re-created), directly above it in the stack.
    void follow();
    // Shown only while the target is.
    void setTargetVisible(bool visible);

    std::uint32_t nativeId() const { return id_; }
    bool isMapped() const { return mapped_; }
    // Where it stands on the screen, in X (device) pixels.
    QRect nativeGeometry() const { return placed_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();
    // The area on the screen, in X pixels.
    QRect nativeArea() const;
    // The X server has the pointer in the target's window now.
    bool pointerIsOverTarget() const;
    // Hands an event to the target's window, after what Qt has queued so far.
    void deliver(std::function<void(QWindow*, const QPointF& local)> send, QPointF global);
    QPointF logical(int rootX, int rootY) const;

    QPointer<QWidget> target_;
    std::uint32_t id_ = 0;
    std::optional<QRect> area_;
    bool targetVisible_ = false;
    bool mapped_ = false;
    QRect placed_;
};

}  // namespace orb

#pragma once
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <memory>

#include "platform/linux/FloatingWindow.h"
#include "platform/linux/Screens.h"

namespace orb::test {

// An ordinary top-level window, white, that counts the presses it receives.
class PlainWindow final : public QWidget {
public:
    explicit PlainWindow(const QRect& global) {
        setGeometry(global);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A floating window whose left half is opaque red and right half transparent;
// counts the presses it receives.
class HalfPaintedWindow final : public FloatingWindow {
public:
    explicit HalfPaintedWindow(const FloatingWindowSettings& s) : FloatingWindow(s) {}
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.fillRect(QRect(0, 0, width() / 2, height()), QColor(255, 0, 0));
    }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Settings for a window at a Qt global rectangle.
inline FloatingWindowSettings at(const QRect& global, bool clickThrough = false, int level = kFloatingWindowLevel) {
    FloatingWindowSettings s;
    s.contentRect = ScreenCoordinates::current().toScreen(QRectF(global));
    s.ignoresMouseEvents = clickThrough;
    s.level = level;
    return s;
}

}  // namespace orb::test

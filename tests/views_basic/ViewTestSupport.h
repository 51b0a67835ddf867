#pragma once
// Helpers for offscreen view tests: one application, a host window, the
// pointer through Qt's own routing (so hit testing, transparency and
// enter/leave are Qt's), and reading pixels back.
#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <memory>
#include <string>

namespace orb::viewtest {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "orb-view-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives until exit
    return *app;
}

// A top-level window that hosts one view at `at` (window content coordinates).
class Host {
public:
    explicit Host(QSize size = {200, 200}) : window_((application(), std::make_unique<QWidget>())) {
        window_->setAttribute(Qt::WA_TranslucentBackground);
        window_->resize(size);
    }
    template <class View>
    View* place(View* view, QPoint at = {}) {
        view->setParent(window_.get());
        view->move(at);
        view->show();
        return view;
    }
    // Shows the window with the pointer away from it, whatever an earlier test left.
    void show() {
        QCursor::setPos(-1000, -1000);
        window_->show();
        QApplication::processEvents();
    }
    QWidget* window() const { return window_.get(); }

    // The pointer, in window coordinates, through the window system routing.
    void moveTo(QPointF p) {
        QTest::mouseMove(window_.get(), p.toPoint());  // a cursor move: Qt sends enter and leave
        QApplication::processEvents();
    }
    void click(QPointF p) {
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, p.toPoint());
        QApplication::processEvents();
    }
    // Moves the pointer out of the window.
    void leave() { moveTo(QPointF(window_->width() + 50, window_->height() + 50)); }

private:
    std::unique_ptr<QWidget> window_;
};

// The view and its children as drawn over transparency, one pixel per point
// (or `ratio` pixels), without any backdrop.
inline QImage render(QWidget& view, double ratio = 1) {
    QImage image((QSizeF(view.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        view.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

inline QColor pixel(const QImage& image, QPointF p) {
    return image.pixelColor(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline std::string describe(const QColor& c) {
    return "rgba(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ", " + std::to_string(c.alpha()) + ")";
}

}  // namespace orb::viewtest

#pragma once
// What the window benchmarks share: a shown orb window that paints a dark
// disc, CPU clocks of the thread and the process, and an event loop run for a
// while.
#include <sys/resource.h>
#include <time.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>

#include "platform/linux/FloatingWindow.h"

namespace orb::bench {

class PaintedOrb final : public FloatingWindow {
public:
    using FloatingWindow::FloatingWindow;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(20, 20, 20));
        p.setPen(Qt::NoPen);
        p.drawEllipse(rect());
    }
};

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

inline void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace orb::bench

#pragma once
// Renders views to PNG files for looking at them. Each file of renders in
// this folder is a set of gtest cases that use Gallery; add one by dropping
// a .cpp here (the folder's CMake list takes every .cpp).
//
//   TEST(Gallery, MyViews) {
//       Gallery g;
//       auto* v = g.host().place(new MyView(...));
//       g.host().show();
//       g.save("my-view-rest", *v);
//   }
#include <QColor>
#include <QDir>
#include <QString>
#include <QWidget>

#include "views/kit/FrameClock.h"
#include "views_basic/ViewTestSupport.h"

namespace orb::gallery {

// A dark desktop, where the white glow shows.
inline const QColor kDesktop(48, 52, 60);

class Gallery {
public:
    // Every image at twice the point size, as on a high-density screen, and
    // at one point per pixel with the suffix "@1x".
    explicit Gallery(QSize hostSize = {400, 200});

    viewtest::Host& host() { return host_; }
    kit::ManualFrameClock& clock() { return clock_; }
    // Moves the frame clock on in 60-per-second frames.
    void advance(double seconds);
    // Moves it on, frame by frame, until every animated value has come to
    // rest (endless rhythms such as the waveform's aside); fails the test
    // when that takes longer than `limit` seconds.
    void settle(double limit = 5);
    // A look saved once everything has come to rest.
    static constexpr double atRest = -1;

    // Saves `view` over a backdrop (none: transparent) as <dir>/<name>.png and <name>@1x.png.
    void save(const QString& name, QWidget& view, QColor backdrop = QColor(238, 238, 238));
    static QString directory();

private:
    kit::ManualFrameClock clock_{0};
    kit::FrameClock::Use use_{clock_};
    viewtest::Host host_;
};

}  // namespace orb::gallery

/*
 * Implements the gallery's clock stepping and PNG output: advance and settle move the gallery's
 * own manual frame clock and let Qt process what each step caused, and save paints a view twice,
 * at 2 and at 1 pixel per point, into files under the build's gallery directory.
 */
#include "views_gallery/Gallery.h"

#include <QApplication>
#include <QPainter>

#include "views/kit/Animated.h"
#include <gtest/gtest.h>

namespace orb::gallery {

Gallery::Gallery(QSize hostSize) : host_(hostSize) {}

QString Gallery::directory() {
    const QString dir = QStringLiteral(ORB_GALLERY_DIR);
    QDir().mkpath(dir);
    return dir;
}

void Gallery::advance(double seconds) {
    // Always at least one frame: 0.005 s rounds to 0 frames yet still moves the clock.
    const int frames = std::max(1, static_cast<int>(std::lround(seconds * 60)));
    clock_.advance(seconds, frames);
    QApplication::processEvents();
}

void Gallery::settle(double limit) {
    constexpr double frame = 1.0 / 60;
    QApplication::processEvents();
    double waited = 0;
    // With the default limit of 5 s this runs at most about 300 frames before the check below
    // fails the test.
    while (kit::settlingAnimations() > 0 && waited < limit) {
        clock_.advance(frame);
        QApplication::processEvents();
        waited += frame;
    }
    EXPECT_EQ(kit::settlingAnimations(), 0) << "still moving after " << limit << " s";
}

void Gallery::save(const QString& name, QWidget& view, QColor backdrop) {
    for (double ratio : {2.0, 1.0}) {
        QImage image((QSizeF(view.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(backdrop.isValid() ? backdrop : QColor(Qt::transparent));
        {
            QPainter p(&image);
            view.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        const QString file = directory() + "/" + name + (ratio == 1.0 ? "@1x" : "") + ".png";
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
}

}  // namespace orb::gallery

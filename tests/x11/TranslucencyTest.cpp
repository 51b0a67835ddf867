/*
 * Checks that a floating window painted red on its left half and transparent on its right half
 * shows the white window beneath through the transparent half, both with and without a compositor,
 * and that the window changes mode while it is shown. `pixel()` reads one pixel from the root
 * window, so it sees what the screen shows. `expectRedOverWhite` polls until both halves read as
 * expected. Without a compositor the window is cut to a shape taken from its painted alpha. With
 * one, the shape is dropped and the compositor blends.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "X11Session.h"
#include "X11Widgets.h"
#include "platform/linux/CompositorWatch.h"

namespace orb {
namespace {

using test::at;
using test::HalfPaintedWindow;
using test::PlainWindow;
using test::X11Session;

QColor pixel(int x, int y) {
    // Grabs a 1x1 region of the root window (id 0), so the colour is what the screen shows after
    // stacking and blending, not what the window painted.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage();
    // A failed grab gives a null image. The invalid QColor returned then matches no expected
    // colour, so the polls keep waiting.
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

class Translucency : public ::testing::Test {
protected:
    // Stops the compositor after each test, so the next test starts without one; the first test
    // asserts that.
    void TearDown() override { X11Session::server().stopCompositor(); }

    // The left half (red) and right half (transparent) of the floating window,
    // over the white window below.
    void expectRedOverWhite(const char* when) {
        // The area spans x 500 to 660, so x 620 lies in the transparent right half and x 540 in
        // the red left half, both at the middle height 150.
        EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(620, 150) == QColor(Qt::white); }))
            << when << ": the transparent half shows the window below, not " << pixel(620, 150).name().toStdString();
        // The window below may show before this one has painted: wait for the red too.
        EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(540, 150) == QColor(255, 0, 0); }))
            << when << ": the painted half shows " << pixel(540, 150).name().toStdString();
    }

    const QRect area{500, 100, 160, 100};
};

TEST_F(Translucency, NoTransparentPixelShowsBlackWithOrWithoutACompositorAndTheSwitchIsLive) {
    ASSERT_FALSE(X11Session::server().compositorRunning());
    // Grown by 40 pixels on every side, the white window lies under every pixel of the floating
    // window.
    PlainWindow below(area.adjusted(-40, -40, 40, 40));
    below.show();
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.isVisible(); }));
    HalfPaintedWindow window(at(area));
    window.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return window.isVisible(); }));
    EXPECT_FALSE(CompositorWatch::shared().isActive());
    EXPECT_FALSE(window.isCompositedTranslucency());
    expectRedOverWhite("without a compositor");
    ASSERT_TRUE(window.shape().has_value()) << "shaped by its painted alpha";
    EXPECT_FALSE(window.shape()->isEmpty());

    ASSERT_TRUE(X11Session::server().startCompositor());
    ASSERT_TRUE(X11Session::spinUntil([&] { return window.isCompositedTranslucency(); }));
    EXPECT_TRUE(CompositorWatch::shared().isActive());
    // Once a compositor runs, the window drops its shape and relies on blending instead.
    EXPECT_FALSE(window.shape().has_value()) << "the compositor blends; no shape";
    expectRedOverWhite("with a compositor");

    X11Session::server().stopCompositor();
    ASSERT_TRUE(X11Session::spinUntil([&] { return !window.isCompositedTranslucency(); }));
    expectRedOverWhite("after the compositor stopped");
}

TEST_F(Translucency, WithoutACompositorAlphaZeroShowsNothing) {
    PlainWindow below(area.adjusted(-40, -40, 40, 40));
    below.show();
    HalfPaintedWindow window(at(area));
    window.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return window.isVisible() && below.isVisible(); }));
    expectRedOverWhite("alpha 1");
    // Alpha 0 must hide the painted half too: x 540 has to turn white.
    window.setAlphaValue(0);
    EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(540, 150) == QColor(Qt::white); }))
        << "alpha 0: " << pixel(540, 150).name().toStdString();
    ASSERT_TRUE(window.shape().has_value());
    // Without a compositor, alpha 0 is shown by an empty shape rather than by blending.
    EXPECT_TRUE(window.shape()->isEmpty()) << "an empty shape: nothing of it shows";
    window.setAlphaValue(1);
    expectRedOverWhite("alpha 1 again");
}

}  // namespace
}  // namespace orb

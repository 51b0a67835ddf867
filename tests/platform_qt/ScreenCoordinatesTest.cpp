/*
 * Checks the conversion between Qt's global coordinates and screen coordinates in both directions,
 * for rectangles, points and window frames rounded to whole pixels. Every expected value comes
 * from two rules: screen x is the Qt x minus the primary's left edge, and screen y is the
 * primary's bottom edge minus the rectangle's bottom edge.
 */
#include <gtest/gtest.h>

#include "platform/linux/Screens.h"

namespace orb {
namespace {

// Screen coordinates: origin at the bottom-left of the primary screen, y up.
// Qt: origin at the top-left of the virtual desktop, y down.
struct RectCase {
    const char* what;
    QRect primary;  // Qt global
    QRectF global;  // Qt global
    Rect screen;    // expected
};

// Each case is run through both conversions, so every row also checks that they invert each other.
// Trace for the screen above a primary that starts lower: the primary's bottom edge is 200 + 1080
// = 1280, so y = 1280 - (0 + 1024) = 256.
const RectCase kRectCases[] = {
    {"the primary itself", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {{0, 0}, {1920, 1080}}},
    {"a window centred at the right edge", {0, 0, 1920, 1080}, {1856, 476, 64, 128}, {{1856, 476}, {64, 128}}},
    {"a window at the top-left", {0, 0, 1920, 1080}, {0, 0, 64, 128}, {{0, 952}, {64, 128}}},
    {"a shorter second screen right of the primary, tops aligned", {0, 0, 1920, 1080}, {1920, 0, 1280, 1024},
     {{1920, 56}, {1280, 1024}}},
    {"a second screen left of a primary that is not at the origin", {960, 0, 960, 1080}, {0, 0, 960, 1080},
     {{-960, 0}, {960, 1080}}},
    {"a window on that primary", {960, 0, 960, 1080}, {1000, 100, 50, 50}, {{40, 930}, {50, 50}}},
    {"a screen above a primary that starts lower", {0, 200, 1920, 1080}, {1920, 0, 1280, 1024},
     {{1920, 256}, {1280, 1024}}},
    {"a screen below the primary", {0, 0, 1920, 1080}, {0, 1080, 1920, 1080}, {{0, -1080}, {1920, 1080}}},
    {"fractional points", {0, 0, 1920, 1080}, {10.5, 20.25, 60, 20}, {{10.5, 1039.75}, {60, 20}}},
};

TEST(ScreenCoordinates, QtGlobalRectanglesBecomeScreenRectangles) {
    for (const auto& c : kRectCases) {
        EXPECT_EQ(ScreenCoordinates(c.primary).toScreen(c.global), c.screen) << c.what;
    }
}

TEST(ScreenCoordinates, ScreenRectanglesBecomeQtGlobalRectangles) {
    for (const auto& c : kRectCases) {
        EXPECT_EQ(ScreenCoordinates(c.primary).toGlobal(c.screen), c.global) << c.what;
    }
}

// A point has no height, so its y is flipped directly: 1080 - 50 = 1030 for (100, 50), and x moves
// by the primary's 960.
TEST(ScreenCoordinates, PointsFlipAboutThePrimaryBottomEdge) {
    const ScreenCoordinates two({960, 0, 960, 1080});
    EXPECT_EQ(two.toScreen(QPointF(960, 1080)), (Point{0, 0})) << "bottom-left of the primary";
    EXPECT_EQ(two.toScreen(QPointF(960, 0)), (Point{0, 1080})) << "top-left of the primary";
    EXPECT_EQ(two.toScreen(QPointF(0, 0)), (Point{-960, 1080})) << "top-left of the left screen";
    EXPECT_EQ(two.toGlobal(Point{-960, 1080}), QPointF(0, 0));
    EXPECT_EQ(two.toGlobal(Point{100, 50}), QPointF(1060, 1030));
}

// The y value is flipped before rounding: 1080 - (519.5 + 20) = 540.5, which becomes 541. Width
// and height are rounded too, so 64.4 becomes 64 and -0.6 becomes -1.
TEST(ScreenCoordinates, WindowFramesRoundToWholePixels) {
    const ScreenCoordinates c({0, 0, 1920, 1080});
    // The tooltip centred on a button: y = 529.5 - 10 gives a half pixel.
    EXPECT_EQ(c.toGlobalRounded(Rect{{1780.4, 519.5}, {60, 20}}), QRect(1780, 541, 60, 20));
    EXPECT_EQ(c.toGlobalRounded(Rect{{-0.6, 0}, {64.4, 128}}), QRect(-1, 952, 64, 128));
}

}  // namespace
}  // namespace orb

#include <gtest/gtest.h>

#include <cmath>

#include "views/RightSemicircleShape.h"

namespace orb {
namespace {

// Inside the half disc of radius r about (cx, cy) left of x = cx, with a
// margin so that points on the anti-aliased edge are not judged.
int halfDiscSide(double x, double y, double cx, double cy, double r, double margin = 0.5) {
    const double d = std::hypot(x - cx, y - cy);
    if (x < cx - margin && d < r - margin) return 1;
    if (x > cx + margin || d > r + margin) return -1;
    return 0;  // on the edge
}

struct OutlineCase {
    QRectF rect;
    double cx, cy, r;  // the disc the outline must be the left half of
    QRectF bounds;
};

class RightSemicircleTest : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(RightSemicircleTest, IsTheLeftHalfOfTheDiscOfTheWidth) {
    const OutlineCase& c = GetParam();
    const QPainterPath p = RightSemicircleShape{}.path(c.rect);
    const QRectF b = p.boundingRect();
    EXPECT_NEAR(b.left(), c.bounds.left(), 1e-6);
    EXPECT_NEAR(b.top(), c.bounds.top(), 1e-6);
    EXPECT_NEAR(b.right(), c.bounds.right(), 1e-6);
    EXPECT_NEAR(b.bottom(), c.bounds.bottom(), 1e-6);
    int inside = 0;
    for (double y = b.top() - 5; y <= b.bottom() + 5; y += 1.5)
        for (double x = -5; x <= c.cx + 5; x += 1.5) {
            const int side = halfDiscSide(x, y, c.cx, c.cy, c.r);
            if (side == 0) continue;
            EXPECT_EQ(p.contains(QPointF(x, y)), side > 0) << "at " << x << ", " << y;
            inside += side > 0;
        }
    EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, RightSemicircleTest,
    ::testing::Values(
        // The orb's own frame: touches top, left and bottom.
        OutlineCase{QRectF(0, 0, 64, 128), 64, 64, 64, QRectF(0, 0, 64, 128)},
        // The rectangle's origin is not used.
        OutlineCase{QRectF(10, 20, 64, 128), 64, 64, 64, QRectF(0, 0, 64, 128)},
        // The radius follows the width: top and bottom 30 points stay empty.
        OutlineCase{QRectF(0, 0, 20, 100), 20, 50, 20, QRectF(0, 30, 20, 40)},
        // Wider than half the height: the disc reaches beyond the rectangle.
        OutlineCase{QRectF(0, 0, 100, 100), 100, 50, 100, QRectF(0, -50, 100, 200)}));

TEST(RightSemicircleTest, RunsFromTheBottomThroughTheLeftToTheTopAndBackDown) {
    const QPainterPath p = RightSemicircleShape{}.path(QRectF(0, 0, 64, 128));
    ASSERT_GE(p.elementCount(), 3);
    const QPainterPath::Element first = p.elementAt(0);
    EXPECT_TRUE(first.isMoveTo());
    EXPECT_NEAR(first.x, 64, 1e-9);
    EXPECT_NEAR(first.y, 128, 1e-9);
    // Halfway along the curved side: the leftmost point.
    const double arcShare = M_PI * 64 / (M_PI * 64 + 128);
    const QPointF mid = p.pointAtPercent(arcShare / 2);
    EXPECT_NEAR(mid.x(), 0, 0.3);
    EXPECT_NEAR(mid.y(), 64, 0.3);
    const QPointF top = p.pointAtPercent(arcShare);
    EXPECT_NEAR(top.x(), 64, 0.3);
    EXPECT_NEAR(top.y(), 0, 0.3);
    // Then straight down x = 64.
    const QPointF back = p.pointAtPercent(arcShare + (1 - arcShare) / 2);
    EXPECT_NEAR(back.x(), 64, 1e-6);
    EXPECT_NEAR(back.y(), 64, 0.5);
}

}  // namespace
}  // namespace orb

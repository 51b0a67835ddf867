#include <vector>

#include "views/CrescentOrbView.h"
#include "views_basic/ViewFixture.h"

namespace orb {
namespace {

using viewtest::describe;
using viewtest::near;
using viewtest::pixel;
using viewtest::render;

// The crescent's frame at (100, 20) of the window: 43 × 108 points.
struct CrescentTest : viewtest::ViewFixture {
    viewtest::Host host{{200, 160}};
    std::vector<OrbAction> actions;
    CrescentOrbView* crescent = nullptr;

    void SetUp() override {
        crescent = host.place(new CrescentOrbView([this](OrbAction a) { actions.push_back(a); }), QPoint(100, 20));
        host.show();
    }
    // Window coordinates of a point of the frame.
    static QPointF at(double x, double y) { return {100 + x, 20 + y}; }
};

TEST_F(CrescentTest, AtRestATenPointNavyTipWithAGlowStrip) {
    EXPECT_EQ(crescent->size(), QSize(43, 108));
    // Box 30 × 76 at the frame's right, centred: x 13..43, y 16..92.
    EXPECT_EQ(crescent->boxRect(), QRectF(13, 16, 30, 76));
    const QImage image = render(*crescent);
    // The tip is the leftmost 10 points of the half disc: x 33..43.
    EXPECT_TRUE(near(pixel(image, {41.5, 54}), QColor(0, 6, 55), 1)) << describe(pixel(image, {41.5, 54}));
    EXPECT_TRUE(near(pixel(image, {34.5, 54}), QColor(0, 6, 55), 1));
    // Left of the tip the white glow, fading out into the strip.
    const QColor glow = pixel(image, {32.5, 54});
    EXPECT_GT(glow.alpha(), 40) << describe(glow);
    EXPECT_GT(glow.red(), 200);
    EXPECT_LT(pixel(image, {22.5, 54}).alpha(), 10);
    // Nothing outside the box: left of it, and above its top edge.
    EXPECT_EQ(pixel(image, {10.5, 54}).alpha(), 0);
    EXPECT_EQ(pixel(image, {42.5, 15.5}).alpha(), 0);
    // The segment reaches about 68.7 points tall: at y 20 (34 above the middle) it still shows.
    EXPECT_GT(pixel(image, {42.5, 21}).alpha(), 200);
}

TEST_F(CrescentTest, HoveredTheTipGrowsTurnsPurpleAndShowsTheInnerCircle) {
    host.moveTo(at(40, 54));
    ASSERT_TRUE(crescent->isHovering());
    advance(0.1);
    EXPECT_EQ(crescent->boxRect(), QRectF(0, 0, 43, 108));
    const QImage image = render(*crescent);
    // The half disc now starts at x 20; its middle (orb y 64) has the gradient's centre colour.
    EXPECT_TRUE(near(pixel(image, {24.5, 54}), QColor(62, 61, 152), 2)) << describe(pixel(image, {24.5, 54}));
    // The inner circle, centre 27 points into the orb (x 47), radius 15: x 32..43 shows.
    EXPECT_TRUE(near(pixel(image, {33.5, 54}), QColor(137, 123, 211), 2)) << describe(pixel(image, {33.5, 54}));
    EXPECT_TRUE(near(pixel(image, {42.5, 54}), QColor(137, 123, 211), 2));
    EXPECT_TRUE(near(pixel(image, {30.5, 54}), QColor(62, 61, 152), 2));
    // No navy, no glow left of the tip.
    EXPECT_EQ(pixel(image, {18.5, 54}).alpha(), 0);
    EXPECT_DOUBLE_EQ(crescent->navyOpacity(), 0);
    EXPECT_TRUE(actions.empty());
}

// Progress of the cubic timing curve (0.42, 1.04) (0.89, 1.0) at time share x.
double cubicProgress(double x) {
    const double x1 = 0.42, y1 = 1.04, x2 = 0.89, y2 = 1.0;
    auto bx = [&](double s) { return 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s; };
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) (bx((lo + hi) / 2) < x ? lo : hi) = (lo + hi) / 2;
    const double s = (lo + hi) / 2;
    return 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s;
}

TEST_F(CrescentTest, HoverChangesFollowTheCubicCurveOverATenthOfASecond) {
    host.moveTo(at(40, 54));
    advance(0.04);
    const double p = cubicProgress(0.4);
    EXPECT_NEAR(crescent->boxRect().width(), 30 + 13 * p, 1e-3);
    EXPECT_NEAR(crescent->boxRect().height(), 76 + 32 * p, 1e-3);
    EXPECT_NEAR(crescent->purpleOpacity(), p, 1e-3);
    advance(0.0601);
    EXPECT_FALSE(clock.wantsFrames());  // at rest again: no frames
}

TEST_F(CrescentTest, HitAreaIsTheBoxWithItsStripAndGrowsWithHover) {
    // Left of the box at rest: nothing.
    host.moveTo(at(5, 54));
    EXPECT_FALSE(crescent->isHovering());
    host.click(at(5, 54));
    EXPECT_TRUE(actions.empty());
    // Above the resting box (y < 16) but within the frame: nothing.
    host.moveTo(at(40, 10));
    EXPECT_FALSE(crescent->isHovering());
    // The transparent strip counts: hovering, and a click reports the primary action.
    host.moveTo(at(15, 54));
    EXPECT_TRUE(crescent->isHovering());
    advance(0.1);
    host.click(at(15, 54));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], OrbAction::primaryButtonTapped());
    // Grown to 43 × 108: points that were outside now keep the hover.
    host.moveTo(at(5, 54));
    EXPECT_TRUE(crescent->isHovering());
    host.moveTo(at(40, 3));
    EXPECT_TRUE(crescent->isHovering());
    // Leaving the larger rectangle ends it, and the box shrinks back.
    host.leave();
    EXPECT_FALSE(crescent->isHovering());
    advance(0.1);
    EXPECT_EQ(crescent->boxRect(), QRectF(13, 16, 30, 76));
    // Only clicks were reported, never hover.
    EXPECT_EQ(actions.size(), 1u);
}

TEST_F(CrescentTest, ANewCrescentStartsAtRest) {
    host.moveTo(at(40, 54));
    advance(0.1);
    host.leave();
    delete crescent;
    crescent = host.place(new CrescentOrbView([](OrbAction) {}), QPoint(100, 20));
    EXPECT_FALSE(crescent->isHovering());
    EXPECT_EQ(crescent->boxRect(), QRectF(13, 16, 30, 76));
    EXPECT_DOUBLE_EQ(crescent->navyOpacity(), 1);
}

TEST_F(CrescentTest, StillFramesReuseTheFlattenedShells) {
    render(*crescent);
    host.moveTo(at(40, 54));
    for (int i = 0; i < 6; ++i) {
        advance(0.02);
        render(*crescent);
    }
    EXPECT_EQ(crescent->navyShell().renderCount(), 1);
    EXPECT_EQ(crescent->purpleShell().renderCount(), 1);
}

}  // namespace
}  // namespace orb

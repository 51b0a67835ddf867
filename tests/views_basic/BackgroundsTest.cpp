/*
 * Renders the orb shell and the panel background to images and checks sampled pixels against
 * expected colours and alpha. The fixture places one 64 × 128 shell with a right half-disc shape
 * in a 400 × 300 host. The shell tests cover the solid navy fill, the three-stop purple gradient,
 * opacity applied to the shell as a whole, reuse of the flattened layer across frames, and the
 * fixed style values. A parameterised suite runs the panel background once per panel style against
 * its expected colour.
 */
#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/PanelBackgroundView.h"
#include "views/RightSemicircleShape.h"
#include "views_basic/ViewFixture.h"

namespace orb {
namespace {

using viewtest::describe;
using viewtest::near;
using viewtest::pixel;
using viewtest::render;

struct BackgroundsTest : viewtest::ViewFixture {
    viewtest::Host host{{400, 300}};
    // Resizes to 64 × 128 before the host is shown, so every sample point in the tests below is in
    // these frame coordinates; each test calls it once.
    OrbShellView* shell(OrbShellStyle style) {
        auto* v = host.place(new OrbShellView(orbShape(RightSemicircleShape{}), std::move(style)));
        v->resize(64, 128);
        host.show();
        return v;
    }
};

TEST_F(BackgroundsTest, NavyShellIsSolidNavyInsideAndClearOutside) {
    auto* v = shell(OrbShellStyle::navySolid());
    const QImage image = render(*v);
    // Points sit on pixel centres (the .5) inside the half disc: its middle, near the top and
    // bottom of the flat right edge, and the left tip at mid height. Each channel may differ by 1.
    for (QPointF p : {QPointF(32.5, 64.5), QPointF(63.5, 1.5), QPointF(1.5, 64.5), QPointF(63.5, 126.5)})
        EXPECT_TRUE(near(pixel(image, p), QColor(0, 6, 55), 1)) << p.x() << "," << p.y() << " "
                                                                 << describe(pixel(image, p));
    // The top-left and bottom-left corners lie outside the half disc.
    EXPECT_EQ(pixel(image, {2.5, 2.5}).alpha(), 0);
    EXPECT_EQ(pixel(image, {2.5, 125.5}).alpha(), 0);
}

TEST_F(BackgroundsTest, GradientStopsAtTopMiddleAndBottom) {
    auto* v = shell(OrbShellStyle::purpleGradient());
    const QImage image = render(*v);
    // Along the flat right side: y 0, 64 and 128 are the three stops.
    const QColor top = pixel(image, {62.5, 1.5});
    // x 62.5 lies half a point inside the flat right edge, where the shape spans its full height,
    // so each y reads the gradient and not the curved outline.
    const QColor middle = pixel(image, {62.5, 64});
    const QColor bottom = pixel(image, {62.5, 126.5});
    EXPECT_TRUE(near(top, QColor(92, 72, 210), 2)) << describe(top);
    EXPECT_TRUE(near(middle, QColor(62, 61, 152), 2)) << describe(middle);
    EXPECT_TRUE(near(bottom, QColor(28, 48, 94), 2)) << describe(bottom);
    // A quarter of the way down: halfway between the top and middle stops.
    const QColor quarter = pixel(image, {62.5, 32});
    // y 32 is 32 / 128 = 0.25 of the way down, half of the 0.5 that separates the first stop from
    // the second: red (92 + 62) / 2 = 77, blue (210 + 152) / 2 = 181.
    EXPECT_NEAR(quarter.red(), (92 + 62) / 2.0, 2);
    EXPECT_NEAR(quarter.blue(), (210 + 152) / 2.0, 2);
}

TEST_F(BackgroundsTest, OpacityFadesTheShellEvenlyAsOneLayer) {
    auto* v = shell(OrbShellStyle::purpleGradient());
    v->setOpacity(0.5);
    QImage image = render(*v);
    // At opacity 0.5 each covered pixel has alpha about 0.5 × 255 ≈ 128, whatever its gradient
    // colour.
    for (QPointF p : {QPointF(32.5, 64.5), QPointF(62.5, 1.5), QPointF(50.5, 110.5)})
        EXPECT_NEAR(pixel(image, p).alpha(), 128, 2) << p.x() << "," << p.y() << " " << describe(pixel(image, p));
    EXPECT_EQ(pixel(image, {2.5, 2.5}).alpha(), 0);
    v->setOpacity(0);
    image = render(*v);
    // At opacity 0 a grid sampled every 7 pixels must be fully transparent; ASSERT stops at the
    // first miss rather than reporting every grid point.
    for (int y = 0; y < 128; y += 7)
        for (int x = 0; x < 64; x += 7) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

TEST_F(BackgroundsTest, TheFlattenedImageIsDrawnOnceForUnchangedFrames) {
    auto* v = shell(OrbShellStyle::navySolid());
    render(*v);
    render(*v);
    // Two unchanged frames and then an opacity change still leave the count at 1, so opacity does
    // not redraw the layer; the size change below brings it to 2.
    v->setOpacity(0.3);
    render(*v);
    EXPECT_EQ(v->layer().renderCount(), 1);
    v->resize(64, 100);
    render(*v);
    EXPECT_EQ(v->layer().renderCount(), 2);
}

TEST_F(BackgroundsTest, StylesAreFixedValues) {
    EXPECT_EQ(OrbShellStyle::navySolid(), OrbShellStyle::navySolid());
    EXPECT_EQ(OrbShellStyle::purpleGradient(), OrbShellStyle::purpleGradient());
    const OrbShellStyle purple = OrbShellStyle::purpleGradient();
    // std::get throws if the fill holds another alternative, which fails the test. The start and
    // end points are unit coordinates: a vertical run down the middle.
    const auto& g = std::get<OrbShellStyle::Gradient>(purple.fill);
    ASSERT_EQ(g.stops.size(), 3u);
    EXPECT_EQ(g.stops[0].color, OrbColors::gradientTop());
    EXPECT_EQ(g.stops[1].color, OrbColors::gradientCenter());
    EXPECT_EQ(g.stops[2].color, OrbColors::gradientBottom());
    EXPECT_DOUBLE_EQ(g.stops[1].location, 0.5);
    EXPECT_EQ(g.startPoint, QPointF(0.5, 0));
    EXPECT_EQ(g.endPoint, QPointF(0.5, 1));
}

struct PanelCase {
    PanelStyle style;
    QColor color;
};

// Reuses the shell fixture for its host; each parameter pairs a panel style with the colour its
// body must show.
class PanelBackgroundTest : public BackgroundsTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelBackgroundTest, ColourSizeAndCorners) {
    const PanelCase& c = GetParam();
    auto* v = host.place(new PanelBackgroundView(c.style));
    host.show();
    // The view sets its own size: after a 500 × 300 request it reads 376 × 128.
    v->resize(500, 300);  // whatever the parent offers
    EXPECT_EQ(v->size(), QSize(376, 128));
    const QImage image = render(*v);
    EXPECT_TRUE(near(pixel(image, {188, 64}), c.color, 1)) << describe(pixel(image, {188, 64}));
    // Square right corners, straight right edge.
    for (QPointF p : {QPointF(375.5, 0.5), QPointF(375.5, 127.5), QPointF(375.5, 64)})
        EXPECT_TRUE(near(pixel(image, p), c.color, 1)) << p.x() << "," << p.y();
    // Rounded left corners of radius 20: the corner pixel is empty, the edge
    // beyond the radius is full.
    EXPECT_EQ(pixel(image, {0.5, 0.5}).alpha(), 0);
    EXPECT_EQ(pixel(image, {0.5, 127.5}).alpha(), 0);
    // (3.5, 3.5) lies 16.5 × √2 ≈ 23.3 from the corner circle's centre (20, 20), beyond the radius
    // 20, so it is outside the rounding.
    EXPECT_EQ(pixel(image, {3.5, 3.5}).alpha(), 0);
    EXPECT_EQ(pixel(image, {0.5, 64}).alpha(), 255);
    EXPECT_EQ(pixel(image, {64, 0.5}).alpha(), 255);
    EXPECT_EQ(pixel(image, {64, 127.5}).alpha(), 255);
    // (14, 14) lies 6 × √2 ≈ 8.5 from (20, 20), inside the radius, so it is fully covered.
    EXPECT_EQ(pixel(image, {14, 14}).alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(Styles, PanelBackgroundTest,
                         ::testing::Values(PanelCase{PanelStyle::light, QColor(202, 197, 241)},
                                           PanelCase{PanelStyle::dark, QColor(137, 123, 211)}));

}  // namespace
}  // namespace orb

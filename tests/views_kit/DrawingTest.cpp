/*
 * Checks the kit's drawing helpers: the continuous rounded rectangle against Qt's circular rounded
 * rectangle, the stroke pen, trimmed circle paths, text layout with line limits and tracking,
 * linear gradients, and layers that are flattened before opacity and shadows are applied. Most
 * tests assert on geometry or on pixel values. The Render tests instead write PNGs through
 * test::renderPath so the output can be looked at, and they assert little beyond a successful
 * save. test::app() is called once for the suite, before any test runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "views/kit/Drawing.h"
#include "views/kit/Fonts.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

class DrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::app(); }
};

// Estimates a path's area by sampling the centre of each 0.25 x 0.25 cell in its bounding box and
// counting the hits. Each hit adds 0.0625, so a 1 x 1 square gives 16 hits and an area of 1.0. The
// error grows with the outline's length, not its area, which is close enough to compare two shapes
// of similar size.
double area(const QPainterPath& path) {
    // Count covered cells of a fine grid.
    const QRectF box = path.boundingRect();
    // Starting half a step in puts each sample on a cell centre, so a straight edge on the box
    // boundary is neither counted twice nor skipped.
    const double step = 0.25;
    int inside = 0;
    for (double y = box.top() + step / 2; y < box.bottom(); y += step)
        for (double x = box.left() + step / 2; x < box.right(); x += step) inside += path.contains({x, y});
    return inside * step * step;
}

// The asked radius of 24 is cut to min(24, 30 / 2) = 15. The path should then match a circle of
// radius 15 about (15, 15) to within 0.2 in every sampled direction.
TEST_F(DrawingTest, RadiusOfHalfTheSideMakesADisc) {
    // A 30 x 30 face asked for radius 24 is limited to 15: a disc.
    const QPainterPath face = continuousRoundedRect(QRectF(0, 0, 30, 30), 24);
    // Directions every 5 degrees, 72 in all; each failure reports its angle.
    for (int deg = 0; deg < 360; deg += 5) {
        const double a = deg * std::numbers::pi / 180;
        const QPointF dir(std::cos(a), std::sin(a));
        EXPECT_TRUE(face.contains(QPointF(15, 15) + dir * 14.8)) << deg;
        EXPECT_FALSE(face.contains(QPointF(15, 15) + dir * 15.2)) << deg;
    }
}

TEST_F(DrawingTest, ContinuousCornerEasesIntoTheEdges) {
    const QRectF r(0, 0, 200, 100);
    const double radius = 20;
    const QPainterPath path = continuousRoundedRect(r, radius);
    QPainterPath circular;
    circular.addRoundedRect(r, radius, radius);
    // Same depth at the diagonal as a circular corner: the point r(1 - 1/sqrt2) in from the corner.
    const double depth = radius * (1 - 1 / std::numbers::sqrt2);
    // Moving 0.4 inward along both axes must be inside and 0.4 outward must be outside, which pins
    // the continuous corner's diagonal depth to the circular one.
    EXPECT_TRUE(path.contains(QPointF(200 - depth - 0.4, depth + 0.4)));
    EXPECT_FALSE(path.contains(QPointF(200 - depth + 0.4, depth - 0.4)));
    // The curve starts before the circular arc would, so the edges stay straight
    // only beyond 1.6 radii, and the shape is a little smaller than the circular one.
    EXPECT_TRUE(path.contains(QPointF(200 - 1.65 * radius, 0.02)));
    // At x = 180, exactly one radius in, the circular arc has only just met the straight top edge,
    // so it contains a point 0.1 below it. The continuous corner has already curved away there.
    EXPECT_FALSE(path.contains(QPointF(200 - radius, 0.1)));
    EXPECT_TRUE(circular.contains(QPointF(200 - radius, 0.1)));
    const double a = area(path), c = area(circular);
    EXPECT_LT(a, c);
    // The lower bound is 20000 - 4 * 400 = 18400, the rectangle minus a full radius-sized square
    // at each corner. No corner may cut deeper than its square.
    EXPECT_GT(a, 200 * 100 - 4 * radius * radius);
    // Smooth: the direction never jumps along the outline.
    double previous = path.angleAtPercent(0);
    // 2000 samples along the outline; no neighbouring pair may differ in tangent direction by 3
    // degrees or more.
    for (int i = 1; i <= 2000; ++i) {
        const double angle = path.angleAtPercent(i / 2000.0);
        // The angle wraps at 360, so a step from 359 to 1 gives 358 here, and the min below turns
        // it into 2.
        double turn = std::fmod(std::abs(angle - previous), 360.0);
        turn = std::min(turn, 360 - turn);
        EXPECT_LT(turn, 3.0) << i;
        previous = angle;
    }
}

TEST_F(DrawingTest, UnevenCornersRoundOnlyTheirOwnCorners) {
    // The panel's outline: left corners 20, right corners square.
    const QPainterPath p = continuousRoundedRect(QRectF(0, 0, 376, 128), CornerRadii{20, 0, 0, 20});
    EXPECT_TRUE(p.contains(QPointF(375.8, 0.2)));
    EXPECT_TRUE(p.contains(QPointF(375.8, 127.8)));
    EXPECT_FALSE(p.contains(QPointF(1, 1)));
    EXPECT_FALSE(p.contains(QPointF(1, 127)));
    EXPECT_TRUE(p.contains(QPointF(188, 64)));
    // Rounding cuts into the corners but leaves the extent of the rectangle exactly as given.
    EXPECT_EQ(p.boundingRect(), QRectF(0, 0, 376, 128));
}

TEST_F(DrawingTest, RadiusIsLimitedToHalfTheShorterSide) {
    const QRectF r(5, 5, 20, 40);
    // Half the shorter side of a 20 x 40 rect is 10, so 100 is cut to 10 and the two paths must be
    // equal element for element.
    EXPECT_EQ(continuousRoundedRect(r, 100), continuousRoundedRect(r, 10));
    // A null rect gives an empty path rather than a degenerate one.
    EXPECT_TRUE(continuousRoundedRect(QRectF(), 4).isEmpty());
}

TEST_F(DrawingTest, StrokePenHasButtCapsMiterJoinsLimitTen) {
    const QPen pen = strokePen(Qt::white, 2);
    EXPECT_EQ(pen.capStyle(), Qt::FlatCap);
    EXPECT_EQ(pen.joinStyle(), Qt::MiterJoin);
    EXPECT_DOUBLE_EQ(pen.miterLimit(), 10);
    EXPECT_DOUBLE_EQ(pen.widthF(), 2);
}

// Radius 17 gives a circumference of 2 * pi * 17, about 106.8, and 0.7 of it is about 74.8.
TEST_F(DrawingTest, TrimmedCircleStartsRightAndRunsClockwise) {
    // The spinner's ring: 34 across, fractions 0 to 0.7.
    const QPainterPath ring = circlePath(QPointF(50, 50), 17);
    const QPainterPath arc = trimmedPath(ring, 0, 0.7);
    EXPECT_NEAR(arc.length(), 0.7 * 2 * std::numbers::pi * 17, 0.2);
    const QPointF start = arc.pointAtPercent(0);
    // The start, at fraction 0, lies at the centre plus the radius along +x: (67, 50).
    EXPECT_NEAR(start.x(), 67, 0.05);
    EXPECT_NEAR(start.y(), 50, 0.05);
    // A quarter turn clockwise on screen (y down) reaches the bottom.
    const QPointF quarter = arc.pointAtPercent(0.25 / 0.7);
    EXPECT_NEAR(quarter.x(), 50, 0.3);
    EXPECT_NEAR(quarter.y(), 67, 0.3);
    const QPointF end = arc.pointAtPercent(1);  // 252 degrees clockwise: upper left
    EXPECT_LT(end.y(), 50);
    EXPECT_LT(end.x(), 50);
    // Equal start and end fractions give an empty path.
    EXPECT_TRUE(trimmedPath(ring, 0.5, 0.5).isEmpty());
    // From 0.25 to 0.75 is half the circle, about 53.4 long.
    EXPECT_NEAR(trimmedPath(ring, 0.25, 0.75).length(), 0.5 * 2 * std::numbers::pi * 17, 0.2);
}

TEST_F(DrawingTest, TextLineLimitCutsTheTailWithAnEllipsis) {
    // Judging by the checks below, this style allows two lines and adds 2 between them; the
    // tracking is -0.15.
    TextStyle style{systemFont(16, QFont::Black), Qt::black, -0.15, 2, 2};
    const QString longTitle = "A very long meeting title that certainly does not fit in two short lines";
    const auto r = layoutText(longTitle, style, 150);
    EXPECT_EQ(r.lines, 2);
    EXPECT_TRUE(r.truncated);
    // The last kept line ends in U+2026, the horizontal ellipsis.
    EXPECT_TRUE(r.lineTexts.back().endsWith(QChar(0x2026)));
    // The width bound holds after the ellipsis is added.
    EXPECT_LE(r.size.width(), 150);
    // Each line the font's full line height, leading included, and 2 points between.
    const QFontMetricsF m(style.font);
    // Two lines give one gap: height = 2 * lineSpacing + 2, while the pitch from one line to the
    // next is lineSpacing + 2.
    EXPECT_NEAR(r.size.height(), 2 * m.lineSpacing() + 2, 1e-9);
    EXPECT_NEAR(r.linePitch, m.lineSpacing() + 2, 1e-9);

    const auto shortText = layoutText("Standup", style, 150);
    EXPECT_EQ(shortText.lines, 1);
    EXPECT_FALSE(shortText.truncated);
    EXPECT_EQ(shortText.lineTexts.front(), "Standup");

    style.lineLimit = 1;
    const auto one = layoutText(longTitle, style, 150);
    EXPECT_EQ(one.lines, 1);
    EXPECT_TRUE(one.lineTexts.front().endsWith(QChar(0x2026)));
    // An empty string lays out as zero lines, not one empty line.
    EXPECT_EQ(layoutText("", style, 100).lines, 0);
}

TEST_F(DrawingTest, TrackingMovesCharactersCloser) {
    TextStyle plain{systemFont(14), Qt::black};
    TextStyle tight = plain;
    tight.tracking = -0.15;
    const QString text = "Weekly planning";
    // The same text is laid out with width 0 under both styles, and only the tracking differs
    // between them.
    const double loose = layoutText(text, plain, 0).size.width();
    const double close = layoutText(text, tight, 0).size.width();
    // "Weekly planning" has 15 characters, so the expected saving is 15 * 0.15 = 2.25. The
    // tolerance of 0.3 also accepts 14 * 0.15 = 2.1, for the case where tracking is not applied
    // after the last character.
    EXPECT_NEAR(loose - close, 0.15 * text.size(), 0.15 * 2);
}

TEST_F(DrawingTest, RenderText) {
    QImage image(260, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor("#CAC5F1"));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Lato-Black at 14 if that exact face exists, otherwise the system font at 16 and ExtraBold.
    const TextStyle title{namedFontOr("Lato-Black", 14, systemFont(16, QFont::ExtraBold)),
                          QColor("#131919"), -0.15, 2, 2};
    const auto r = drawText(p, QRectF(10, 10, 160, 60),
                            "Quarterly planning with the design and research teams", title);
    p.setPen(QPen(Qt::red, 0.5));
    // A red outline of the size drawText reports, so the saved image shows whether the measured
    // box fits the drawn glyphs.
    p.drawRect(QRectF(QPointF(10, 10), r.size));
    const TextStyle subtitle{namedFontOr("Lato-Regular", 12, systemFont(14)), QColor(19, 25, 25, 204)};
    drawText(p, QRectF(10, 70, 160, 20), "Starts in 5 min", subtitle);
    drawText(p, QRectF(10, 95, 240, 20), "Back-to-Back Meetings",
             {namedFontOr("Lato-Bold", 12, systemFont(12, QFont::Bold)), QColor("#563FD4")},
             Qt::AlignRight);
    p.end();
    EXPECT_EQ(r.lines, 2);
    EXPECT_TRUE(image.save(test::renderPath("text.png")));
}

TEST_F(DrawingTest, LayerOpacityActsOnTheFlattenedGroup) {
    // Two overlapping opaque discs: under group opacity the overlap is as
    // transparent as the rest.
    const QImage layer = renderLayer(QSizeF(60, 40), 1, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        p.drawEllipse(QRectF(0, 0, 40, 40));
        p.drawEllipse(QRectF(20, 0, 40, 40));
    });
    // The layer image starts transparent, so anything the callback does not paint stays at alpha
    // 0.
    EXPECT_EQ(qAlpha(layer.pixel(0, 0)), 0);  // transparent outside the shape
    QImage target(60, 40, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    {
        QPainter p(&target);
        drawLayer(p, QPointF(0, 0), layer, 0.5);
    }
    // Pixel (8, 20) lies only in the left disc and (30, 20) lies in both. With the layer flattened
    // first, both get 255 * 0.5, about 128.
    const int single = qAlpha(target.pixel(8, 20));
    const int overlap = qAlpha(target.pixel(30, 20));
    EXPECT_NEAR(single, 128, 2);
    EXPECT_EQ(single, overlap);
    QImage none(60, 40, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    {
        QPainter p(&none);
        drawLayer(p, QPointF(0, 0), layer, 0);
    }
    // Opacity 0 must leave every pixel of the target untouched.
    EXPECT_EQ(test::inkedPixels(none), 0);
}

// blurCount counts how often the shadow image is computed. Changing the content blurs again;
// painting, and a shadow change that only moves it, do not.
TEST_F(DrawingTest, ShadowIsBlurredOnContentChangeOnly) {
    FlattenedLayer layer;
    layer.setShadow({QColor(255, 255, 255, 200), 6, QPointF(0, 0)});
    auto disc = [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::blue);
        p.drawEllipse(QRectF(0, 0, 30, 30));
    };
    // Setting content while a shadow is already set blurs once straight away.
    layer.setContent(QSizeF(30, 30), 2, disc);
    EXPECT_EQ(layer.blurCount(), 1);
    QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // Ten paints at moving positions and opacities 0 to 0.9 must not add any blur.
    for (int frame = 0; frame < 10; ++frame) {
        QPainter p(&canvas);
        layer.paint(p, QPointF(50 + frame, 50), 0.1 * frame);
    }
    layer.setShadow({QColor(255, 255, 255, 200), 6, QPointF(3, 3)});  // only moved
    EXPECT_EQ(layer.blurCount(), 1);
    // The same drawing set again still counts as new content and blurs once more.
    layer.setContent(QSizeF(30, 30), 2, disc);
    EXPECT_EQ(layer.blurCount(), 2);

    // Faded as one: where the layer is opaque, its shadow does not show through.
    QImage faded(200, 200, QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    {
        QPainter p(&faded);
        layer.paint(p, QPointF(50, 50), 0.5);
    }
    // The layer sits at (50, 50) and the disc's centre is 15 in, so (65, 65) is the middle of the
    // disc.
    const QColor centre = QColor::fromRgba(faded.pixel(65, 65));
    EXPECT_NEAR(centre.alpha(), 128, 2);
    // The disc is blue and the shadow white, so any red in this pixel would mean the shadow showed
    // through the half-transparent layer.
    EXPECT_EQ(centre.red(), 0);  // only the blue layer, no white glow mixed in

    // The glow reaches beyond the shape and fades outwards.
    const QImage& glow = layer.shadow();
    // The shadow image keeps the content's device pixel ratio of 2, so its pixels are half-points.
    EXPECT_EQ(glow.devicePixelRatio(), 2);
    // The glow image is the content image padded equally on both sides, so the content's left
    // column sits at x = pad. The middle row passes through the disc's leftmost point.
    const int pad = (glow.width() - layer.image().width()) / 2;
    const int cy = glow.height() / 2;
    const int edge = pad;  // the disc's left edge in glow pixels
    // 2 and 12 glow pixels left of the disc's edge: the nearer sample must be more opaque.
    const int nearA = qAlpha(glow.pixel(edge - 2, cy));
    const int farA = qAlpha(glow.pixel(edge - 12, cy));
    EXPECT_GT(nearA, farA);
    EXPECT_GT(nearA, 0);
    // The glow has faded to nothing by the padded image's corner.
    EXPECT_EQ(qAlpha(glow.pixel(0, 0)), 0);
}

TEST_F(DrawingTest, RenderShadowAndGlow) {
    FlattenedLayer shell;
    shell.setContent(QSizeF(64, 128), 2, [](QPainter& p) {
        QPainterPath half;
        half.moveTo(64, 128);
        // A 180-degree clockwise sweep from the bottom of the 128 circle through its left side to
        // the top, giving the left half of the disc. That half exactly fills the 64 x 128 content.
        half.arcTo(QRectF(0, 0, 128, 128), 270, -180);
        half.closeSubpath();
        p.fillPath(half, linearGradient(QRectF(0, 0, 64, 128),
                                        {{0, QColor("#5C48D2")}, {0.5, QColor("#3E3D98")}, {1, QColor("#1C305E")}},
                                        QPointF(0.5, 0), QPointF(0.5, 1)));
    });
    QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
    // At ratio 2 the 320 x 200 image is 160 x 100 in logical units, and the layers are painted at
    // points.
    image.setDevicePixelRatio(2);
    image.fill(QColor(230, 230, 230));
    QPainter p(&image);
    shell.setShadow({QColor(124, 92, 255, 150), 8, QPointF(0, 0)});  // a glow
    shell.paint(p, QPointF(10, 20));
    // The same layer with a different shadow, painted a second time at half opacity beside the
    // first.
    shell.setShadow({QColor(0, 0, 0, 90), 6, QPointF(0, 3)});  // a drop shadow
    shell.paint(p, QPointF(90, 20), 0.5);
    p.end();
    EXPECT_TRUE(image.save(test::renderPath("shadow-glow.png")));
}

TEST_F(DrawingTest, GradientUsesUnitPointsOfTheRect) {
    const QLinearGradient g = linearGradient(QRectF(10, 20, 64, 128),
                                             {{0, Qt::red}, {0.5, Qt::green}, {1, Qt::blue}},
                                             QPointF(0.5, 0), QPointF(0.5, 1));
    // Unit points map onto the rect: (0.5, 0) becomes (10 + 0.5 * 64, 20) = (42, 20), and (0.5, 1)
    // becomes (42, 20 + 128) = (42, 148).
    EXPECT_EQ(g.start(), QPointF(42, 20));
    EXPECT_EQ(g.finalStop(), QPointF(42, 148));
    ASSERT_EQ(g.stops().size(), 3);
    EXPECT_EQ(g.stops()[1].second, QColor(Qt::green));
}

TEST_F(DrawingTest, RenderCornerShapes) {
    struct Shape {
        QRectF rect;
        CornerRadii radii;
    };
    // Radii larger than half a side are cut, so the 30 x 30 shape with radius 24 is drawn as a
    // disc.
    const Shape shapes[] = {
        {{10, 10, 30, 30}, CornerRadii::all(24)},       // the round button's face: a disc
        {{60, 10, 18, 18}, CornerRadii::all(3)},        // the dismiss button's face
        {{100, 10, 120, 80}, CornerRadii::all(20)},
        {{240, 10, 2, 9}, CornerRadii::all(1)},         // a waveform bar
        {{10, 110, 376, 128}, CornerRadii{20, 0, 0, 20}},  // the panel background
    };
    QImage image(400, 250, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : shapes) {
        p.fillPath(continuousRoundedRect(s.rect, s.radii), QColor("#897BD3"));
        // The circular corner for comparison, outlined.
        QPainterPath circ;
        // The comparison outline uses the same cut, for example min(24, 15, 15) = 15 for the first
        // shape.
        const double r = std::min({s.radii.topLeft, s.rect.width() / 2, s.rect.height() / 2});
        // Only shapes whose two top corners match get a circular outline. For the panel's uneven
        // radii circ stays empty, and stroking it draws nothing.
        if (s.radii.topLeft == s.radii.topRight) circ.addRoundedRect(s.rect, r, r);
        p.strokePath(circ, QPen(QColor(255, 0, 0, 160), 0.5));
    }
    p.strokePath(trimmedPath(circlePath(QPointF(300, 60), 17), 0, 0.7),
                 strokePen(QColor(0, 0, 0, 204), 2));
    p.end();
    EXPECT_TRUE(image.save(test::renderPath("corners.png")));
    EXPECT_GT(test::inkedPixels(image), 0);

    // One corner magnified, the circular corner outlined in red over it.
    QImage zoom(400, 400, QImage::Format_ARGB32_Premultiplied);
    zoom.fill(Qt::white);
    QPainter z(&zoom);
    z.setRenderHint(QPainter::Antialiasing);
    // Magnified eight times and shifted 60 to the left, the 400-pixel image shows x from 60 to 110
    // and y from 0 to 50: the top-right corner of the 100 x 100 shape.
    z.scale(8, 8);
    z.translate(-60, 0);
    const QRectF big(0, 0, 100, 100);
    z.fillPath(continuousRoundedRect(big, 20), QColor("#897BD3"));
    QPainterPath circ;
    circ.addRoundedRect(big, 20, 20);
    z.strokePath(circ, QPen(Qt::red, 0.1));
    z.end();
    EXPECT_TRUE(zoom.save(test::renderPath("corner-zoom.png")));
}

}  // namespace
}  // namespace orb::kit

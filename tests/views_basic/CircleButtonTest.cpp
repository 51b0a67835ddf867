#include <QAccessible>
#include <cmath>
#include <numbers>

#include "model/OrbColor.h"
#include "views/CircleButton.h"
#include "views/DismissButton.h"
#include "views/OrbShellView.h"
#include "views_basic/ViewFixture.h"

namespace orb {
namespace {

using viewtest::describe;
using viewtest::near;
using viewtest::pixel;
using viewtest::render;

const QColor kIdle(137, 123, 211);
const QColor kHover(114, 96, 212);

// The button at (100, 50) of a window; the outer square spans 100..138.
struct CircleButtonTest : viewtest::ViewFixture {
    viewtest::Host host{{240, 160}};
    int actions = 0;
    std::vector<std::pair<bool, Rect>> hovers;

    CircleButton::Content content(OrbIcon icon = OrbIcon::system("bolt.fill")) {
        CircleButton::Content c;
        c.icon = std::move(icon);
        c.action = [this] { ++actions; };
        c.tooltipText = "Meet right now";
        c.onHoverChange = [this](bool h, Rect f) { hovers.push_back({h, f}); };
        return c;
    }
    CircleButton* make(CircleButton::Content c) {
        auto* b = host.place(new CircleButton(std::move(c)), QPoint(100, 50));
        host.show();
        return b;
    }
    // Window coordinates of a point given in the button's own coordinates.
    static QPointF at(double x, double y) { return {100 + x, 50 + y}; }
};

// A point of the ring's centre line at `degrees` clockwise from the rightmost point.
QPointF ringPoint(double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {19 + 17 * std::cos(a), 19 + 17 * std::sin(a)};
}

TEST_F(CircleButtonTest, FaceAtRestAndHovered) {
    auto* b = make(content());
    EXPECT_EQ(b->size(), QSize(38, 38));
    QImage image = render(*b);
    // Left of the icon, on the face; the 4-point padding is empty.
    EXPECT_TRUE(near(pixel(image, {8.5, 19.5}), kIdle)) << describe(pixel(image, {8.5, 19.5}));
    EXPECT_EQ(pixel(image, {1.5, 19.5}).alpha(), 0);
    // Just outside the face's edge at 15 points from the centre.
    EXPECT_LT(pixel(image, {3.5, 19}).alpha(), 40);

    host.moveTo(at(19, 19));
    ASSERT_TRUE(b->isHovered());
    advance(0.06);  // halfway through the 0.12 s ease-in-out: halfway in colour
    const QColor half = pixel(render(*b), {8.5, 19.5});
    EXPECT_NEAR(half.red(), (137 + 114) / 2.0, 2);
    EXPECT_NEAR(half.green(), (123 + 96) / 2.0, 2);
    advance(0.06);
    image = render(*b);
    EXPECT_TRUE(near(pixel(image, {8.5, 19.5}), kHover)) << describe(pixel(image, {8.5, 19.5}));
    EXPECT_DOUBLE_EQ(b->faceScale(), 1.05);
    // Scaled by 1.05 the edge lies at 15.75: the pixel 15 to 16 points out is mostly face.
    EXPECT_GT(pixel(image, {3.5, 19}).alpha(), 150);

    host.leave();
    advance(0.12);
    EXPECT_TRUE(near(pixel(render(*b), {8.5, 19.5}), kIdle));
    EXPECT_DOUBLE_EQ(b->faceScale(), 1.0);
}

TEST_F(CircleButtonTest, HoverReportsTheUnscaledOuterSquareInWindowCoordinates) {
    make(content());
    host.moveTo(at(19, 19));
    advance(0.2);  // scaled by now
    host.moveTo(at(30, 30));
    host.leave();
    ASSERT_EQ(hovers.size(), 2u);
    const Rect expected{{100, 50}, {38, 38}};
    EXPECT_TRUE(hovers[0].first);
    EXPECT_EQ(hovers[0].second, expected);
    EXPECT_FALSE(hovers[1].first);
    EXPECT_EQ(hovers[1].second, expected);
}

TEST_F(CircleButtonTest, HoverStartsInThePadding) {
    auto* b = make(content());
    host.moveTo(at(1, 1));
    EXPECT_TRUE(b->isHovered());
    EXPECT_EQ(hovers.size(), 1u);
}

TEST_F(CircleButtonTest, ClicksCountOnTheFaceSquareNotThePadding) {
    struct Case {
        QPointF point;
        int actions;
    } cases[] = {
        {{2, 19}, 0},    // left padding
        {{19, 36}, 0},   // bottom padding
        {{5, 5}, 1},     // corner of the face square, outside the disc
        {{19, 19}, 1},   // centre
        {{33.5, 33.5}, 1},
    };
    make(content());
    for (const Case& c : cases) {
        actions = 0;
        host.click(at(c.point.x(), c.point.y()));
        EXPECT_EQ(actions, c.actions) << "at " << c.point.x() << ", " << c.point.y();
    }
}

struct InputCase {
    bool loading;
    bool disabled;
    bool takesInput;
    const char* label;
};

class CircleButtonInputTest : public CircleButtonTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(CircleButtonInputTest, LoadingOrDisabledTakesNoInput) {
    const InputCase& c = GetParam();
    auto bc = content();
    bc.isLoading = c.loading;
    bc.isDisabled = c.disabled;
    auto* b = make(bc);
    host.moveTo(at(19, 19));
    host.click(at(19, 19));
    EXPECT_EQ(actions, c.takesInput ? 1 : 0);
    EXPECT_EQ(hovers.size(), c.takesInput ? 1u : 0u);
    EXPECT_EQ(b->isHovered(), c.takesInput);
    EXPECT_EQ(b->accessibleName().toStdString(), c.label);
    EXPECT_EQ(b->isRingInView(), c.loading);
    // The ring, white at 80 %, fades with the whole button when disabled.
    const int ringAlpha = pixel(render(*b), ringPoint(126)).alpha();
    if (c.loading) {
        EXPECT_NEAR(ringAlpha, 0.8 * 255 * (c.disabled ? 0.4 : 1.0), 12);
    } else {
        EXPECT_EQ(ringAlpha, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(States, CircleButtonInputTest,
                         ::testing::Values(InputCase{false, false, true, "Meet right now"},
                                           InputCase{true, false, false, "Loading"},
                                           InputCase{false, true, false, "Meet right now"},
                                           InputCase{true, true, false, "Loading"}));

TEST_F(CircleButtonTest, AccessibilityHintIsEmptyWhenAbsent) {
    auto c = content();
    auto* plain = make(c);
    EXPECT_EQ(plain->accessibleDescription(), QString());
    c.accessibilityHint = "Starts capturing audio for a meeting";
    plain->setContent(c);
    EXPECT_EQ(plain->accessibleDescription(), QStringLiteral("Starts capturing audio for a meeting"));
}

TEST_F(CircleButtonTest, DisabledFadesTheWholeButtonToFortyPercent) {
    auto c = content();
    c.isDisabled = true;
    auto* b = make(c);
    const QColor face = pixel(render(*b), {8.5, 19.5});
    EXPECT_NEAR(face.alpha(), 0.4 * 255, 2);
    EXPECT_NEAR(face.red(), 137, 3);
    EXPECT_NEAR(face.blue(), 211, 3);
    // The white icon over the face fades as one layer: white at 0.4, not face showing through.
    const QColor icon = pixel(render(*b), {19.5, 19.5});
    EXPECT_NEAR(icon.alpha(), 0.4 * 255, 3);
    EXPECT_GT(icon.red(), 240);
}

TEST_F(CircleButtonTest, TheSpinnerLeavesThirtyPercentOpenAndTurnsOncePerPointEightSeconds) {
    auto c = content();
    c.isLoading = true;
    auto* b = make(c);
    // Built while loading: the ring comes into view and starts turning.
    EXPECT_TRUE(b->spin());
    QImage image = render(*b);
    // Trim 0 to 0.7 from the rightmost point clockwise: drawn 0°..252°, open 252°..360°.
    const QColor drawn = pixel(image, ringPoint(126));
    EXPECT_GT(drawn.red(), 240);
    EXPECT_NEAR(drawn.alpha(), 0.8 * 255, 12);
    EXPECT_EQ(pixel(image, ringPoint(306)).alpha(), 0);
    EXPECT_EQ(pixel(image, ringPoint(270)).alpha(), 0);
    EXPECT_GT(pixel(image, ringPoint(235)).alpha(), 150);

    advance(0.2);  // a quarter turn
    EXPECT_NEAR(b->ringRotation(), 90, 1e-6);
    image = render(*b);
    EXPECT_EQ(pixel(image, ringPoint(36)).alpha(), 0);
    EXPECT_GT(pixel(image, ringPoint(306)).alpha(), 150);
    advance(0.8);  // a whole turn later, the same place
    EXPECT_NEAR(b->ringRotation(), 90, 1e-6);
    EXPECT_TRUE(clock.wantsFrames());
}

TEST_F(CircleButtonTest, EachLoadingPeriodStartsTheRingAtZero) {
    auto c = content();
    auto* b = make(c);
    EXPECT_FALSE(b->spin());
    EXPECT_EQ(pixel(render(*b), ringPoint(126)).alpha(), 0);

    c.isLoading = true;
    b->setContent(c);
    EXPECT_TRUE(b->spin());
    advance(0.3);
    EXPECT_NEAR(b->ringRotation(), 135, 1e-6);

    c.isLoading = false;
    b->setContent(c);
    EXPECT_FALSE(b->spin());
    EXPECT_EQ(pixel(render(*b), ringPoint(126)).alpha(), 0);  // no ring
    advance(0.1);
    EXPECT_FALSE(clock.wantsFrames());  // nothing turns out of view

    c.isLoading = true;
    b->setContent(c);
    EXPECT_TRUE(b->spin());
    EXPECT_DOUBLE_EQ(b->ringRotation(), 0);
    EXPECT_EQ(pixel(render(*b), ringPoint(306)).alpha(), 0);
    advance(0.2);
    EXPECT_NEAR(b->ringRotation(), 90, 1e-6);
}

TEST_F(CircleButtonTest, HoverIconReplacesTheIconOnlyWhileHoveredAndNotLoading) {
    auto c = content(OrbIcon::waveform());
    c.hoverIcon = "pause.fill";
    auto* b = make(c);
    ASSERT_NE(b->iconView().waveform(), nullptr);
    EXPECT_TRUE(b->iconView().isOnScreen());
    // pause.fill's bars leave its middle empty; the waveform's middle bar fills it.
    const QPointF middle(19.5, 19.5);
    EXPECT_GT(pixel(render(*b), middle).red(), 200) << "waveform bar";

    host.moveTo(at(19, 19));
    advance(0.12);
    EXPECT_FALSE(b->iconView().isOnScreen());
    EXPECT_TRUE(near(pixel(render(*b), middle), kHover, 3)) << describe(pixel(render(*b), middle));

    // Loading while hovered: the normal icon under the ring, hover colour kept.
    c.isLoading = true;
    b->setContent(c);
    EXPECT_TRUE(b->iconView().isOnScreen());
    EXPECT_TRUE(b->isHovered());
    EXPECT_DOUBLE_EQ(b->faceScale(), 1.05);
    EXPECT_TRUE(near(pixel(render(*b), {8.5, 19.5}), kHover));
}

TEST_F(CircleButtonTest, WithoutHoverIconHoverChangesOnlyColourAndScale) {
    auto* b = make(content(OrbIcon::system("pause.fill")));
    const QImage rest = render(*b);
    host.moveTo(at(19, 19));
    advance(0.12);
    const QImage hovered = render(*b);
    // The gap between pause.fill's bars shows the face, now in the hover colour;
    // the bars themselves stay white.
    EXPECT_TRUE(near(pixel(rest, {19.5, 19.5}), kIdle, 3)) << describe(pixel(rest, {19.5, 19.5}));
    EXPECT_TRUE(near(pixel(hovered, {19.5, 19.5}), kHover, 3)) << describe(pixel(hovered, {19.5, 19.5}));
    EXPECT_TRUE(b->iconView().isOnScreen());
}

TEST_F(CircleButtonTest, WithoutHoverCallbackHoverStillChangesTheLook) {
    auto c = content();
    c.onHoverChange = nullptr;
    auto* b = make(c);
    host.moveTo(at(19, 19));
    advance(0.12);
    EXPECT_TRUE(near(pixel(render(*b), {8.5, 19.5}), kHover));
    EXPECT_TRUE(hovers.empty());
}

TEST_F(CircleButtonTest, AButtonThatComesBackStartsAfresh) {
    auto* b = make(content());
    host.moveTo(at(19, 19));
    advance(0.12);
    ASSERT_TRUE(b->isHovered());
    delete b;
    host.leave();
    auto* again = make(content());
    EXPECT_FALSE(again->isHovered());
    EXPECT_FALSE(again->spin());
    EXPECT_TRUE(near(pixel(render(*again), {8.5, 19.5}), kIdle));
}

// The dismiss button at (100, 50): outer square 26 × 26, face 18 × 18 from 4 to 22.
struct DismissButtonTest : viewtest::ViewFixture {
    viewtest::Host host{{240, 160}};
    int actions = 0;
    DismissButton* make() {
        auto* d = host.place(new DismissButton([this] { ++actions; }), QPoint(100, 50));
        host.show();
        return d;
    }
};

TEST_F(DismissButtonTest, FaceAccessibilityAndClicks) {
    auto* d = make();
    EXPECT_EQ(d->size(), QSize(26, 26));
    EXPECT_EQ(d->objectName(), QStringLiteral("DismissButton"));
    EXPECT_EQ(d->accessibleName(), QStringLiteral("Dismiss"));
    EXPECT_EQ(d->accessibleDescription(), QStringLiteral("Closes this view"));
    QImage image = render(*d);
    EXPECT_TRUE(near(pixel(image, {6.5, 13.5}), kIdle)) << describe(pixel(image, {6.5, 13.5}));
    EXPECT_EQ(pixel(image, {2.5, 13.5}).alpha(), 0);
    // The cross is white at the centre.
    EXPECT_GT(pixel(image, {13, 13}).red(), 230);

    host.click({100 + 2, 50 + 13});
    EXPECT_EQ(actions, 0);
    host.click({100 + 13, 50 + 13});
    EXPECT_EQ(actions, 1);
    host.click({100 + 4.5, 50 + 4.5});
    EXPECT_EQ(actions, 2);

    host.moveTo({100 + 1, 50 + 1});
    advance(0.12);
    EXPECT_TRUE(near(pixel(render(*d), {6.5, 13.5}), kHover));
    EXPECT_DOUBLE_EQ(d->faceScale(), 1.05);
}

}  // namespace
}  // namespace orb

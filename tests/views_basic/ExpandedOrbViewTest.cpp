/*
 * Tests the expanded orb: a 64 × 128 view placed at (200, 30) in a 320 × 200 host, whose buttons
 * are found by object name. Content chooses the kind, and that kind decides which circle buttons
 * exist and where. The fixture records reported actions and tooltip requests through the view's
 * callbacks. The tests check each kind's button frames, click-to-action mapping, tooltip frames in
 * window coordinates, the hover icon of the waveform button, loading applied to every button, the
 * divider's placement, order and crispness at several pixel ratios, and when a rebuild keeps a
 * button and when it makes a new one.
 */
#include <vector>

#include "views/ExpandedOrbView.h"
#include "views/HairlineView.h"
#include "views_basic/ViewFixture.h"

namespace orb {
namespace {

using viewtest::describe;
using viewtest::near;
using viewtest::pixel;
using viewtest::render;

// Top button stop.fill, bottom button the waveform; only the waveform bottom button later gains
// pause.fill as its hover icon.
SplitButtonsModel inMeetingButtons() {
    SplitButtonsModel m;
    m.topIcon = OrbIcon::system("stop.fill");
    m.topTooltipText = "End meeting";
    m.bottomIcon = OrbIcon::waveform();
    m.bottomTooltipText = "Pause capture";
    return m;
}

// The expanded orb at (200, 30) of the window.
struct ExpandedTest : viewtest::ViewFixture {
    viewtest::Host host{{320, 200}};
    std::vector<OrbAction> actions;
    std::vector<std::pair<std::string, Rect>> shown;
    int hidden = 0;
    ExpandedOrbView* view = nullptr;

    // The tooltip callbacks are installed only when asked, so one test can show that hover still
    // works without them; `view` is kept for buttons() and byId().
    ExpandedOrbView* make(ExpandedOrbView::Content content, bool withTooltips = true) {
        view = host.place(new ExpandedOrbView(std::move(content)), QPoint(200, 30));
        view->setOnAction([this](OrbAction a) { actions.push_back(a); });
        if (withTooltips) {
            view->setOnShowTooltip([this](const std::string& t, Rect f) { shown.push_back({t, f}); });
            view->setOnHideTooltip([this] { ++hidden; });
        }
        host.show();
        return view;
    }
    static QPointF at(double x, double y) { return {200 + x, 30 + y}; }
    // findChildren searches recursively by default, so every CircleButton under the view is
    // counted.
    QList<CircleButton*> buttons() const { return view->findChildren<CircleButton*>(); }
    // Matches the object name; null when no button carries it.
    CircleButton* byId(const char* id) const { return view->findChild<CircleButton*>(QString::fromLatin1(id)); }
};

struct KindCase {
    const char* name;
    ExpandedKind kind;
    bool withSplit;
    std::vector<std::pair<const char*, QRect>> buttons;  // identifier, frame in the view
};

class ExpandedKindTest : public ExpandedTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ExpandedKindTest, ButtonsByKind) {
    const KindCase& c = GetParam();
    ExpandedOrbView::Content content;
    content.kind = c.kind;
    if (c.withSplit) content.splitButtons = inMeetingButtons();
    make(content);
    EXPECT_EQ(view->size(), QSize(64, 128));
    // The count must match exactly: a kind may have no buttons beyond those listed.
    ASSERT_EQ(buttons().size(), static_cast<qsizetype>(c.buttons.size()));
    for (const auto& [id, frame] : c.buttons) {
        CircleButton* b = byId(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->geometry(), frame) << id;
    }
}

// In the in-meeting case the bottom button's top is 18 + 38 + 16 = 72 and x is 13 + 6 = 19. The
// last case gets no button at all, since the split content is missing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExpandedKindTest,
    ::testing::Values(
        // The primary button centred: (64 - 38) / 2 = 13, (128 - 38) / 2 = 45.
        KindCase{"ready", ExpandedKind::ready, false, {{"PrimaryButton", QRect(13, 45, 38, 38)}}},
        KindCase{"ready ignores split buttons", ExpandedKind::ready, true, {{"PrimaryButton", QRect(13, 45, 38, 38)}}},
        // A 92-point column centred (top at 18), 16 points apart, moved right by 6.
        KindCase{"in meeting",
                 ExpandedKind::inMeeting,
                 true,
                 {{"SplitButtonTop", QRect(19, 18, 38, 38)}, {"SplitButtonBottom", QRect(19, 72, 38, 38)}}},
        KindCase{"in meeting without split buttons", ExpandedKind::inMeeting, false, {}}),
    [](const auto& info) {
        // gtest names allow only letters, digits and underscores, so "ready ignores split buttons"
        // becomes "ready_ignores_split_buttons"; the cast avoids passing a negative char to
        // isalnum.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(ExpandedTest, ThePrimaryButtonsDefaults) {
    // Empty content gives the ready kind, so the primary button carries its built-in defaults.
    make({});
    CircleButton* b = byId("PrimaryButton");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->content().icon, OrbIcon::system("bolt.fill"));
    EXPECT_EQ(b->accessibleName(), QStringLiteral("Meet right now"));
    EXPECT_EQ(b->accessibleDescription(), QStringLiteral("Starts capturing audio for a meeting"));
    EXPECT_FALSE(b->content().isDisabled);
    EXPECT_FALSE(b->content().hoverIcon.has_value());
}

TEST_F(ExpandedTest, ClicksReportTheButtonsAction) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    make(content);
    // The centres of the top button (19 + 19, 18 + 19) and the bottom button (19 + 19, 72 + 19).
    host.click(at(19 + 19, 18 + 19));
    host.click(at(19 + 19, 72 + 19));
    // The shell itself and the divider take no clicks.
    host.click(at(8, 64));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], OrbAction::topButtonTapped());
    EXPECT_EQ(actions[1], OrbAction::bottomButtonTapped());

    // Empty content switches back to ready; (32, 64) is inside the centred primary button's 13..51
    // × 45..83.
    view->setContent({});
    host.click(at(32, 64));
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2], OrbAction::primaryButtonTapped());
}

TEST_F(ExpandedTest, HoverRequestsTheButtonsTooltipWithItsFrame) {
    ExpandedOrbView::Content content;
    content.primaryTooltipText = "Capture this meeting";
    make(content);
    host.moveTo(at(32, 64));
    host.leave();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Capture this meeting");
    // The frame is reported in window coordinates: the view's offset (200, 30) plus the button's
    // (13, 45).
    EXPECT_EQ(shown[0].second, (Rect{{200 + 13, 30 + 45}, {38, 38}}));
    EXPECT_EQ(hidden, 1);

    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    view->setContent(content);
    host.moveTo(at(38, 91));
    // Moving straight from the bottom button to the top one ends the first hover, which adds one
    // hide, before the top button shows its text.
    host.moveTo(at(38, 37));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].first, "Pause capture");
    EXPECT_EQ(shown[1].second, (Rect{{200 + 19, 30 + 72}, {38, 38}}));
    EXPECT_EQ(shown[2].first, "End meeting");
    EXPECT_EQ(shown[2].second, (Rect{{200 + 19, 30 + 18}, {38, 38}}));
    EXPECT_EQ(hidden, 2);
}

TEST_F(ExpandedTest, WithoutTooltipCallbacksHoverStillChangesTheButton) {
    make({}, false);
    host.moveTo(at(32, 64));
    advance(0.12);
    // Without tooltip callbacks the button still reaches its hover scale of 1.05 after 0.12 s.
    EXPECT_DOUBLE_EQ(byId("PrimaryButton")->faceScale(), 1.05);
    EXPECT_TRUE(shown.empty());
}

TEST_F(ExpandedTest, TheWaveformBottomButtonShowsPauseOnHover) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    make(content);
    EXPECT_EQ(byId("SplitButtonBottom")->content().hoverIcon, std::optional<std::string>("pause.fill"));
    EXPECT_FALSE(byId("SplitButtonTop")->content().hoverIcon.has_value());
    // A non-waveform bottom icon loses the pause.fill hover icon once the content is set again.
    content.splitButtons->bottomIcon = OrbIcon::system("play.fill");
    view->setContent(content);
    EXPECT_FALSE(byId("SplitButtonBottom")->content().hoverIcon.has_value());
}

TEST_F(ExpandedTest, LeavingTheBottomButtonRestartsTheWaveformFromRest) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    make(content);
    WaveformIcon* wave = byId("SplitButtonBottom")->iconView().waveform();
    ASSERT_NE(wave, nullptr);
    // Half a second of animation moves bar 0 off its resting scale of 0.2.
    run(0.5);
    EXPECT_GT(wave->barScale(0), 0.2);
    host.moveTo(at(38, 91));
    // Hovering replaces the waveform with the hover icon, taking it off screen while the time
    // still runs.
    EXPECT_FALSE(wave->isOnScreen());
    run(0.5);
    host.leave();
    EXPECT_TRUE(wave->isOnScreen());
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(wave->barScale(i), 0.2) << "bar " << i;
    advance(0.01);  // before the first delay (0.02 s): still at rest
    EXPECT_DOUBLE_EQ(wave->barScale(0), 0.2);
}

TEST_F(ExpandedTest, LoadingGoesToEveryButtonAndLeavesShellAndDividerAlone) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    make(content);
    // Kept to show that loading changes no shell or divider pixel.
    const QImage before = render(*view);
    content.isLoading = true;
    view->setContent(content);
    for (CircleButton* b : buttons()) {
        EXPECT_TRUE(b->content().isLoading);
        EXPECT_TRUE(b->isRingInView());
        EXPECT_FALSE(b->isHitTestingEnabled());
    }
    host.click(at(38, 37));
    EXPECT_TRUE(actions.empty());
    const QImage after = render(*view);
    // Points on the shell away from the buttons, including the divider's row at the edges, must
    // read the same before and after.
    for (QPointF p : {QPointF(4, 64), QPointF(8, 40), QPointF(60, 120), QPointF(62, 64)})
        EXPECT_EQ(pixel(before, p), pixel(after, p)) << p.x() << "," << p.y();
}

TEST_F(ExpandedTest, TheDividerCrossesTheMidLineInHalfWhite) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    make(content);
    const QImage image = render(*view);
    // Half white over the gradient's centre colour (62, 61, 152), on the one-pixel mid-line.
    const QColor expected(qRound((255 + 62) / 2.0), qRound((255 + 61) / 2.0), qRound((255 + 152) / 2.0));
    for (double x : {2.5, 32.5, 63.5})
        EXPECT_TRUE(near(pixel(image, {x, 64.5}), expected, 3)) << x << " " << describe(pixel(image, {x, 64.5}));
    // One point above and one below the mid-line read plain shell, so the line is one pixel tall
    // at ratio 1.
    EXPECT_TRUE(near(pixel(image, {32.5, 62.5}), QColor(62, 61, 152), 3));
    EXPECT_TRUE(near(pixel(image, {32.5, 66.5}), QColor(62, 61, 152), 3));
    // No divider in the ready orb.
    view->setContent({});
    EXPECT_TRUE(near(pixel(render(*view), {2.5, 64.5}), QColor(62, 61, 152), 3));
}

TEST_F(ExpandedTest, TheDividerIsDrawnOverTheSplitButtons) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    make(content);
    // Siblings paint in order: the divider must come after both buttons,
    // also after a change of kind has made the buttons anew.
    auto paintsAbove = [&](QWidget* over, QWidget* under) {
        const QObjectList& order = view->children();
        return order.indexOf(over) > order.indexOf(under);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(view->divider(), nullptr);
        ASSERT_NE(view->topButton(), nullptr);
        ASSERT_NE(view->bottomButton(), nullptr);
        EXPECT_TRUE(paintsAbove(view->divider(), view->topButton()));
        EXPECT_TRUE(paintsAbove(view->divider(), view->bottomButton()));
        EXPECT_TRUE(view->divider()->isVisible());
        // Ready content removes the divider; setting in-meeting content again makes the buttons
        // and the divider anew, and round two checks their order again.
        view->setContent({});
        EXPECT_EQ(view->divider(), nullptr);
        view->setContent(content);
    }
    // It takes no pointer input: the buttons under it still take their clicks.
    host.click(at(38, 37));
    // The click reaches the top button and is the only action recorded in this test.
    ASSERT_EQ(actions.size(), 1u);
}

// At every pixel ratio the 1-point divider is whole device rows of half
// white: no row blends it with the shell.
TEST_F(ExpandedTest, TheDividerIsOneCrispLineAtEveryPixelRatio) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    make(content);
    const QColor shell(62, 61, 152);
    const QColor line(qRound((255 + 62) / 2.0), qRound((255 + 61) / 2.0), qRound((255 + 152) / 2.0));
    for (double ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const QImage image = render(*view, ratio);
        // The sample column in device pixels, e.g. 48 at ratio 1.5.
        const int x = int(32.5 * ratio);
        std::vector<int> lineRows;
        // Rows for points 58..70, e.g. 87..104 at ratio 1.5; every row is either line or shell,
        // with nothing in between.
        for (int y = int(58 * ratio); y < int(70 * ratio); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (near(c, line, 6)) lineRows.push_back(y);
            else EXPECT_TRUE(near(c, shell, 6)) << "row " << y << " blends: " << describe(c);
        }
        ASSERT_FALSE(lineRows.empty());
        EXPECT_EQ(lineRows.back() - lineRows.front() + 1, int(lineRows.size()));  // contiguous
        // The line's row count is within 1 of the ratio, e.g. 1 or 2 rows at 1.25.
        EXPECT_LE(std::abs(double(lineRows.size()) - ratio), 1.0);
        // Centred on the mid-line, to half a device pixel.
        EXPECT_NEAR((lineRows.front() + lineRows.back() + 1) / 2.0, 64 * ratio, 0.5 + 1e-9);
    }
}

TEST_F(ExpandedTest, RebuildsKeepButtonsInPlaceAndAKindChangeMakesThemAnew) {
    ExpandedOrbView::Content content;
    content.kind = ExpandedKind::inMeeting;
    content.splitButtons = inMeetingButtons();
    make(content);
    CircleButton* top = byId("SplitButtonTop");
    WaveformIcon* wave = byId("SplitButtonBottom")->iconView().waveform();
    host.moveTo(at(38, 37));
    ASSERT_TRUE(top->isHovered());
    // Bar 0's animation type, compared after the rebuild to show the same bar kept its rhythm.
    const auto rhythm = wave->barAnimationType(0);
    content.splitButtons->topTooltipText = "Stop";
    // Only a tooltip text changes and the kind stays the same, so the same button object stays,
    // still hovered, with the new name.
    view->setContent(content);
    EXPECT_EQ(byId("SplitButtonTop"), top);
    EXPECT_TRUE(top->isHovered());
    EXPECT_EQ(top->accessibleName(), QStringLiteral("Stop"));
    // The waveform was evaluated again; bars on screen keep their rhythm.
    EXPECT_EQ(byId("SplitButtonBottom")->iconView().waveform(), wave);
    EXPECT_EQ(wave->barAnimationType(0), rhythm);

    // A change of kind removes the split buttons; the new primary button starts without hover.
    view->setContent({});
    EXPECT_EQ(byId("SplitButtonTop"), nullptr);
    ASSERT_NE(byId("PrimaryButton"), nullptr);
    EXPECT_FALSE(byId("PrimaryButton")->isHovered());
}

}  // namespace
}  // namespace orb

/*
 * Checks how the controller shows and hides the hover tooltip beside the orb window. The fixture
 * places a fake orb window at screen origin (1000, 300) and installs a tooltip maker that records
 * every fake window it makes and its text. showTooltip makes the window once and re-texts it on
 * later calls, places it from the content height and the button frame, then raises it. hideTooltip
 * fades over 0.15 s before ordering the window out, and a later show cancels a pending order-out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "support/FakeTooltipWindow.h"

namespace orb {
namespace {

using Calls = std::vector<std::string>;

class ControllerTooltipTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        window->screenOrigin = {1000, 300};
        controller->setOrbWindow(window);
        controller->setTooltipWindowMaker([this](std::string_view text) {
            made.push_back(std::make_shared<FakeTooltipWindow>(scheduler, text));
            madeTexts.emplace_back(text);
            return made.back();
        });
    }

    // Returns the first window made; at() throws if none was made yet.
    FakeTooltipWindow& tooltip() { return *made.at(0); }

    // Its height is the content height used to flip button frames; a reset height gives the
    // no-content-view case.
    std::shared_ptr<FakeOrbPlatformWindow> window = std::make_shared<FakeOrbPlatformWindow>();
    std::vector<std::shared_ptr<FakeTooltipWindow>> made;
    std::vector<std::string> madeTexts;
};

// Six characters make a 60-point-wide tooltip in the fake.
constexpr const char* kSixty = "Hello!";

TEST_F(ControllerTooltipTest, FirstRequestMakesTheTooltipAndPlacesItLeftOfTheButtonCentred) {
    // Content 128 high: (10, 40, 30, 30) flips to (10, 58, 30, 30); on screen
    // (1010, 358); the 60 x 20 tooltip goes to x 1010 - 68, y (358 + 15) - 10.
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});

    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(madeTexts, (std::vector<std::string>{kSixty}));
    // The tooltip is framed, made fully opaque and brought to the front, in that order.
    EXPECT_EQ(tooltip().calls(), (Calls{"frame 942,363 60x20 display", "alpha 1", "front"}));
    EXPECT_TRUE(tooltip().isOnScreen());
    EXPECT_EQ(tooltip().alpha(), 1);
}

TEST_F(ControllerTooltipTest, PlacementFollowsContentHeightAndButtonFrame) {
    struct Case {
        double contentHeight;
        Rect button;
        Point expectedOrigin;  // for a 60 x 20 tooltip, window at (1000, 300)
    };
    const Case cases[] = {
        // Flipped y = height - maxY; origin = (screen minX - 68, screen midY - 10).
        {128, {{10, 40}, {30, 30}}, {942, 363}},
        {128, {{0, 0}, {64, 64}}, {932, 386}},     // top half: y 64..128
        {128, {{0, 64}, {64, 64}}, {932, 322}},    // bottom half: y 0..64
        {76, {{17, 8}, {30, 30}}, {949, 343}},     // flipped y 38, screen mid 353
    };
    for (const auto& c : cases) {
        made.clear();
        madeTexts.clear();
        // Each case gets a fresh controller with a maker that does not record texts, so each case
        // starts without a tooltip window.
        controller = OrbController::create(scheduler, animator);
        controller->setOrbWindow(window);
        controller->setTooltipWindowMaker([this](std::string_view text) {
            made.push_back(std::make_shared<FakeTooltipWindow>(scheduler, text));
            return made.back();
        });
        window->height = c.contentHeight;
        controller->showTooltip(kSixty, c.button);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(tooltip().frame(), (Rect{c.expectedOrigin, {60, 20}}))
            << "height " << c.contentHeight << " button y " << c.button.origin.y;
    }
}

TEST_F(ControllerTooltipTest, LaterRequestReTextsTheSameWindowBeforeMovingIt) {
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    tooltip().clearCalls();

    // 13 characters: 109 points wide, refitted first, then placed by its new width.
    controller->showTooltip("Pause Capture", Rect{{10, 80}, {30, 30}});

    // The x is 893 = 1010 - 109 - 8: the gap left of the button is the tooltip's width plus 8,
    // just as 942 = 1010 - 60 - 8 for the six-character text.
    ASSERT_EQ(made.size(), 1u) << "one tooltip window for every request";
    // (10, 80, 30, 30) flips to (10, 18); screen (1010, 318), mid 333.
    EXPECT_EQ(tooltip().calls(),
              (Calls{"text Pause Capture", "frame 893,323 109x20 display", "alpha 1", "front"}));
}

TEST_F(ControllerTooltipTest, HideFadesOverAFifteenthAndThenOrdersOut) {
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    tooltip().clearCalls();

    controller->hideTooltip();
    // Hiding starts a 0.15 s fade at once; the window stays on screen until the fade ends.
    EXPECT_EQ(tooltip().calls(), (Calls{"fade to 0 over 0.15"}));
    scheduler->advance(0.149);
    EXPECT_TRUE(tooltip().isOnScreen()) << "still fading";
    scheduler->advance(0.001);
    EXPECT_FALSE(tooltip().isOnScreen());
    EXPECT_EQ(tooltip().calls(), (Calls{"fade to 0 over 0.15", "out"}));
}

TEST_F(ControllerTooltipTest, TheClickedButtonsActionAndTheHostsUpdatesNeitherHideNorKeepTheTooltip) {
    // The views hide it (the pointer left, the button went); the action in
    // flight and the updates around it leave that to them.
    update(OrbState::expandedReady);
    controller->showTooltip(kSixty, Rect{{13, 45}, {38, 38}});
    controller->handleAction(OrbAction::primaryButtonTapped());
    ASSERT_TRUE(controller->model().isActionInFlight);
    update(OrbState::panelNobodyCapturing, [](IPCStateUpdate& u) { u.title = "Nobody"; });
    scheduler->advance(1);
    EXPECT_TRUE(tooltip().isOnScreen()) << "no view asked to hide it";
    EXPECT_EQ(tooltip().alpha(), 1);

    // A second tap while the first action is in flight, then a hide and an update during the fade:
    // the fade still ends with the window off screen and no new window made.
    controller->handleAction(OrbAction::primaryButtonTapped());
    controller->hideTooltip();
    update(OrbState::crescentIdle);  // during the fade
    scheduler->advance(0.15);
    EXPECT_FALSE(tooltip().isOnScreen()) << "hidden while an action is in flight";
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(ControllerTooltipTest, EnteringAnotherButtonDuringTheFadeKeepsTheTooltip) {
    // The gaps run from the very start of the fade to 1 ms before its end; in each case the show
    // cancels the pending order-out and the same window returns at full alpha.
    for (const double gap : {0.0, 0.1, 0.149}) {
        SCOPED_TRACE(gap);
        controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
        controller->hideTooltip();
        scheduler->advance(gap);
        tooltip().clearCalls();
        controller->showTooltip("Cancel", Rect{{10, 80}, {30, 30}});
        scheduler->advance(1);  // well past the first fade's end

        ASSERT_EQ(made.size(), 1u);
        EXPECT_TRUE(tooltip().isOnScreen());
        EXPECT_EQ(tooltip().alpha(), 1);
        EXPECT_EQ(tooltip().text(), "Cancel");
        EXPECT_EQ(tooltip().calls(), (Calls{"text Cancel", "frame 942,323 60x20 display", "alpha 1", "front"}));
    }
}

TEST_F(ControllerTooltipTest, ALeaveRightAfterAReShowFadesForItsFullTime) {
    // The show stopped the first fade, so only the second leave's fade decides.
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    controller->hideTooltip();
    scheduler->advance(0.1);
    controller->showTooltip("Cancel", Rect{{10, 80}, {30, 30}});
    scheduler->advance(0.02);
    controller->hideTooltip();
    scheduler->advance(0.03);  // 0.15 s after the first leave
    EXPECT_TRUE(tooltip().isOnScreen());
    scheduler->advance(0.12);  // 0.15 s after the second
    EXPECT_FALSE(tooltip().isOnScreen());
}

TEST_F(ControllerTooltipTest, HideBeforeAnyShowDoesNothing) {
    // With no tooltip window yet, hiding makes nothing and schedules nothing.
    controller->hideTooltip();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(scheduler->pendingCount(), 0u);

    // The request flag was left alone: a later show and leave behave as usual.
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(tooltip().isOnScreen());
}

TEST_F(ControllerTooltipTest, WithoutOrbWindowARequestIsIgnored) {
    // An empty weak pointer means there is no orb window, so no tooltip is made.
    controller->setOrbWindow(std::weak_ptr<OrbPlatformWindow>{});
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    EXPECT_TRUE(made.empty());

    // A window that has gone counts as none, even after a tooltip was made.
    auto transient = std::make_shared<FakeOrbPlatformWindow>();
    controller->setOrbWindow(transient);
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    ASSERT_EQ(made.size(), 1u);
    controller->hideTooltip();
    scheduler->advance(0.15);
    tooltip().clearCalls();
    // Once its only owner is released, the weak pointer has expired, so the request neither
    // re-texts nor shows the existing tooltip.
    transient.reset();
    controller->showTooltip("Cancel", Rect{{10, 40}, {30, 30}});
    EXPECT_TRUE(tooltip().calls().empty());
    EXPECT_FALSE(tooltip().isOnScreen());
}

TEST_F(ControllerTooltipTest, WithoutContentViewTheTooltipIsMadeOrReTextedButNotShown) {
    window->height.reset();
    // With no content height there is no frame to compute, so the window is made or re-texted but
    // never framed or raised.
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(tooltip().calls().empty());
    controller->showTooltip("Cancel", Rect{{10, 40}, {30, 30}});
    EXPECT_EQ(tooltip().calls(), (Calls{"text Cancel"}));
    EXPECT_FALSE(tooltip().isOnScreen());
}

TEST_F(ControllerTooltipTest, AFadeEndingAfterTheControllerIsGoneLeavesTheTooltip) {
    controller->showTooltip(kSixty, Rect{{10, 40}, {30, 30}});
    controller->hideTooltip();
    // The fade completion runs after the controller is destroyed and does not order the tooltip
    // out, so the tooltip stays on screen with the fade as its last call.
    controller.reset();
    scheduler->advance(0.15);
    EXPECT_TRUE(tooltip().isOnScreen());
    EXPECT_EQ(tooltip().calls().back(), "fade to 0 over 0.15");
}

TEST_F(ControllerTooltipTest, OrbWindowIsHeldWeaklyAndNotifiesOnChange) {
    int changes = 0;
    Connection watch = controller->orbWindowChanged.connect([&] { ++changes; });
    // Setting the window already held does not signal orbWindowChanged.
    controller->setOrbWindow(window);
    EXPECT_EQ(changes, 0) << "the same window again";
    auto other = std::make_shared<FakeOrbPlatformWindow>();
    controller->setOrbWindow(other);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->orbWindow(), other);
    // Only the test keeps the window alive, so releasing it makes orbWindow() return null.
    other.reset();
    EXPECT_EQ(controller->orbWindow(), nullptr);
}

}  // namespace
}  // namespace orb

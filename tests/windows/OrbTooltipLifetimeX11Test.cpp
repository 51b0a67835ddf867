// The tooltip of the expanded orb's button on a real X server with a real
// pointer: a click makes the button load and take no hover changes, and still
// the tooltip goes when the pointer leaves the orb or the button leaves.
#include "OrbX11Fixture.h"

#include <functional>
#include <string>

#include "platform/linux/CompositorWatch.h"

namespace orb {
namespace {

using test::X11Session;
using x11test::kAway;
using x11test::OrbOnX11;

// The window docked at (1856, 476), 64 × 128; the primary button's centre.
const QPoint kPrimary(1856 + 32, 476 + 64);

class TooltipLifetime : public OrbOnX11 {
protected:
    void SetUp() override {
        ASSERT_FALSE(CompositorWatch::shared().isActive());
        pointer(kAway, false);
        make();
        update(OrbState::expandedReady);
    }
    // On the screen once any fade asked for so far has ended.
    bool tooltipShown() {
        barrier.pass();
        scheduler->advance(0.2);
        X11Session::sync();
        return tooltip() && tooltip()->isVisible();
    }
    bool inFlight() const { return windowController->orbController()->model().isActionInFlight; }
    // Hovers the primary button until its tooltip shows, and clicks it.
    void hoverAndClickPrimary() {
        pointer(kPrimary);
        ASSERT_TRUE(tooltipShown()) << "hovering the primary button";
        X11Session::run({"xdotool", "click", "1"});
        ASSERT_TRUE(X11Session::spinUntil([&] { return inFlight(); })) << "the click sent the action";
        settle(8);
        ASSERT_TRUE(tooltipShown()) << "the pointer is still on the loading button";
    }
};

TEST_F(TooltipLifetime, MovingAwayFromTheClickedButtonHidesItsTooltipForGood) {
    hoverAndClickPrimary();
    pointer(kAway, false);
    EXPECT_FALSE(tooltipShown()) << "the pointer left the orb";
    update(OrbState::panelNobodyCapturing, [](IPCStateUpdate& u) { u.title = "Nobody is capturing"; });
    EXPECT_FALSE(tooltipShown()) << "through a panel update";
    update(OrbState::crescentIdle);
    EXPECT_FALSE(tooltipShown()) << "through a crescent update";
}

TEST_F(TooltipLifetime, AnUpdateThatRemovesTheButtonUnderThePointerHidesItsTooltip) {
    hoverAndClickPrimary();
    // Two split buttons, with the ready orb's centre free between them.
    update(OrbState::expandedInMeeting, [](IPCStateUpdate& u) {
        u.expandedKind = "inMeeting";
        u.splitButtons = IPCSplitButtons{};
        u.splitButtons->topIcon = "stop.fill";
        u.splitButtons->topTooltipText = "End meeting";
        u.splitButtons->bottomIcon = "pause.fill";
        u.splitButtons->bottomTooltipText = "Pause";
    });
    ASSERT_FALSE(inFlight());
    EXPECT_FALSE(tooltipShown());
}

}  // namespace
}  // namespace orb

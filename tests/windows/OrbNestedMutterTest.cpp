// The orb on GNOME's Wayland session as an X11 program sees it: mutter nested
// in an X server, the orb through its XWayland, with no other X11 program
// open. mutter is XWayland's window manager there and keeps its full-screen
// input-only guard window on XWayland's root.
#include "OrbX11Fixture.h"

#include <QApplication>

#include "support/RecordingBroadcaster.h"

namespace orb {
namespace {

using test::X11Session;
using x11test::OrbOnX11;
using x11test::save;

class OrbOnNestedMutter : public OrbOnX11 {
protected:
    void TearDown() override {
        // mutter composites XWayland's windows for as long as it runs: no compositor to wait out.
        windowController.reset();
        scheduler->discardPending();
        X11Session::sync();
    }
    int primaryClicks() const {
        int n = 0;
        for (const auto& m : broadcaster->messages())
            if (m.is_object() && m.value("message", "") == "orb.click.primary") ++n;
        return n;
    }

    std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
};

TEST_F(OrbOnNestedMutter, AClickOnTheButtonAfterTheTooltipHasShownReachesTheOrb) {
    ASSERT_TRUE(X11Session::server().isNestedMutter());
    make();
    windowController->orbController()->setIPCServer(broadcaster);
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    update(OrbState::expandedReady);
    windowController->orbController()->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip() && tooltip()->isVisible(); }));
    settle();
    X11Session::sync();
    // Onto the button, as a hand would move there, and a click.
    X11Session::pointerTo(1700, 540);
    X11Session::pointerTo(1888, 540);
    X11Session::click();
    barrier.pass();
    scheduler->advance(0.5);
    EXPECT_TRUE(X11Session::spinUntil([&] {
        scheduler->advance(0.1);
        return primaryClicks() == 1;
    }, 10000)) << "the click reached " << X11Session::hex(x11::windowUnderPointer());
    save(X11Session::grab(QRect(1400, 300, 520, 480)), "nested-mutter-tooltip");
}

}  // namespace
}  // namespace orb

// The orb on GNOME's Wayland session as an X11 program sees it: mutter nested
// in an X server, the orb through its XWayland, with no other X11 program
// open. mutter is XWayland's window manager there and keeps its full-screen
// input-only guard window on XWayland's root.
#include "OrbX11Fixture.h"
#include "StackingRecord.h"

#include <QApplication>

#include "support/RecordingBroadcaster.h"

namespace orb {
namespace {

using test::X11Session;
using x11test::OrbOnX11;
using x11test::save;
using x11test::StackingRecord;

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

// mutter's full-screen input-only window on XWayland's root.
std::uint32_t guardWindow() {
    xcb_connection_t* c = x11::connection();
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11::rootWindow()), nullptr);
    std::uint32_t guard = 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        if (a && a->_class == XCB_WINDOW_CLASS_INPUT_ONLY && a->map_state == XCB_MAP_STATE_VIEWABLE &&
            X11Session::serverGeometry(kids[i]).size() == QSize(1920, 1080))
            guard = kids[i];
        std::free(a);
    }
    std::free(tree);
    return guard;
}

TEST_F(OrbOnNestedMutter, AClickOnTheButtonAfterTheTooltipHasShownReachesTheOrb) {
    ASSERT_TRUE(X11Session::server().isNestedMutter());
    const std::uint32_t guard = guardWindow();
    ASSERT_NE(guard, 0u) << "mutter keeps its guard window";
    StackingRecord record;
    make();
    windowController->orbController()->setIPCServer(broadcaster);
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    update(OrbState::expandedReady);
    // Onto the button, as a hand would move there: the tooltip shows for the hover.
    X11Session::pointerTo(1700, 540);
    X11Session::pointerTo(1888, 540);
    EXPECT_TRUE(X11Session::spinUntil([&] {
        scheduler->advance(0.1);
        return tooltip() && tooltip()->isVisible();
    }, 10000)) << "no tooltip for the hover";
    settle();
    X11Session::sync();
    save(X11Session::grab(QRect(1400, 300, 520, 480)), "nested-mutter-tooltip");
    X11Session::click();
    barrier.pass();
    EXPECT_TRUE(X11Session::spinUntil([&] {
        scheduler->advance(0.1);
        return primaryClicks() == 1;
    }, 10000)) << "the click reached " << X11Session::hex(x11::windowUnderPointer());
    // Not for a moment under the guard, where no click reaches it.
    std::string under;
    record.replay([&](const std::vector<std::uint32_t>& order, const std::set<std::uint32_t>& mapped) {
        const auto at = std::find(order.begin(), order.end(), guard);
        for (auto it = order.begin(); it != at && at != order.end(); ++it)
            if (x11test::isOurs(*it) && mapped.count(*it) && under.find(X11Session::hex(*it)) == std::string::npos)
                under += X11Session::hex(*it) + " ";
    });
    EXPECT_EQ(under, "") << "mapped below mutter's guard window at some moment";
}

}  // namespace
}  // namespace orb

/*
 * Checks, under a window manager, where floating windows sit in the stacking order and that they
 * never take focus. `rootWindows` and `activeWindow` read root properties through xprop.
 * `stackIndex` asks the server, over Qt's own xcb connection, where a window's top level sits
 * among the root's children. `clickAt` moves and clicks the pointer with xdotool. Each test maps
 * its windows, waits until they are stacked, acts, and then compares stack indexes, press counts
 * or the active window.
 */
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>

#include "X11Session.h"
#include "X11Widgets.h"

namespace orb {
namespace {

using test::at;
using test::HalfPaintedWindow;
using test::PlainWindow;
using test::X11Session;

// The window ids of a root property holding windows (_NET_ACTIVE_WINDOW), as numbers.
std::vector<unsigned long> rootWindows(const std::string& property) {
    const std::string out = X11Session::run({"xprop", "-root", property});
    std::vector<unsigned long> ids;
    // Steps past each "0x" by 2. strtoul in base 16 accepts the 0x prefix, so "window id #
    // 0x400001" yields 0x400001.
    for (auto at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
        ids.push_back(std::strtoul(out.c_str() + at, nullptr, 16));
    return ids;
}

unsigned long activeWindow() {
    auto ids = rootWindows("_NET_ACTIVE_WINDOW");
    // An empty or unset property gives 0, the X value for no window.
    return ids.empty() ? 0 : ids.front();
}

xcb_connection_t* connection() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

// Position among the root's children, bottom to top, of the window's top level;
// -1 while it is not mapped.
long stackIndex(unsigned long id) {
    xcb_connection_t* c = connection();
    const xcb_window_t window = static_cast<xcb_window_t>(id);
    // A null reply, as for a window that no longer exists, counts as not viewable.
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // Viewable needs the window and all its ancestors mapped, so a window in an unmapped frame
    // also gives -1.
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!viewable) return -1;
    // Under a reparenting window manager the client sits in a frame; the frame is the root child
    // that gets stacked.
    const auto top = static_cast<xcb_window_t>(X11Session::topLevelOf(window));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return -1;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    long index = -1;
    // `query_tree` lists children from bottom to top, so a higher index means higher in the stack.
    for (int i = 0; i < n; ++i)
        if (kids[i] == top) index = i;
    std::free(tree);
    return index;
}

void clickAt(int x, int y) {
    X11Session::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    X11Session::run({"xdotool", "click", "1"});
}

TEST(WindowManager, KeepsTheOrbAboveAnActiveNormalWindowAndNeverActivatesIt) {
    // The tests here mean nothing without a window manager; this test asserts that one runs.
    ASSERT_TRUE(X11Session::server().windowManagerRunning());
    PlainWindow normal(QRect(300, 300, 400, 300));
    normal.show();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(normal.winId()) >= 0; }))
        << X11Session::run({"xwininfo", "-root", "-tree"});
    HalfPaintedWindow orb(at(QRect(500, 350, 64, 128)));
    orb.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(orb.nativeWindowId()) >= 0; }));

    // The normal window is clicked, becomes active and is raised: the orb stays above it.
    clickAt(350, 500);
    // A control: if the window manager did not activate a clicked normal window, the checks on the
    // orb below would prove nothing.
    ASSERT_TRUE(X11Session::spinUntil([&] { return activeWindow() == normal.winId(); }))
        << "a click activates a normal window (the test's control)";
    // One more round trip, so the restack that follows the activation is handled before the stack
    // is read.
    X11Session::sync();
    EXPECT_GT(stackIndex(orb.nativeWindowId()), stackIndex(normal.winId()));

    // The orb is clicked: it gets the press at once and is still not active.
    clickAt(510, 400);
    ASSERT_TRUE(X11Session::spinUntil([&] { return orb.presses > 0; }));
    X11Session::sync();
    EXPECT_NE(activeWindow(), orb.nativeWindowId());
    // Exactly one press: the click reached the orb once.
    EXPECT_EQ(orb.presses, 1);
    EXPECT_GT(stackIndex(orb.nativeWindowId()), stackIndex(normal.winId()));

    // Raising the normal window again does not cover the orb: it raises itself again.
    normal.raise();
    // The orb has to raise itself again after the normal window is raised, so this polls rather
    // than reading once.
    EXPECT_TRUE(X11Session::spinUntil([&] { return stackIndex(orb.nativeWindowId()) > stackIndex(normal.winId()); }));
}

// Another unmanaged window (a menu, a notification, another orb) above the orb
// stays there: raising over it would start a raise war with its owner.
TEST(WindowManager, AnotherUnmanagedWindowAboveTheOrbIsLeftThere) {
    PlainWindow normal(QRect(300, 300, 400, 300));
    normal.show();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(normal.winId()) >= 0; }));
    HalfPaintedWindow orb(at(QRect(500, 350, 64, 128)));
    orb.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(orb.nativeWindowId()) >= 0; }));

    xcb_connection_t* c = connection();
    const xcb_window_t menu = xcb_generate_id(c);
    // A value of 1 for `XCB_CW_OVERRIDE_REDIRECT` keeps the window manager away from this window,
    // as with a real menu.
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, menu, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 480,
                      360, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, menu);
    // xcb only buffers requests; the flush sends them without waiting for a reply.
    xcb_flush(c);
    // A newly mapped window goes on top of its siblings, so the menu ends up above the orb.
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(menu) > stackIndex(orb.nativeWindowId()); }));
    // A managed window raised after it: the orb comes above that one, and the menu stays on top.
    normal.raise();
    EXPECT_TRUE(X11Session::spinUntil([&] { return stackIndex(orb.nativeWindowId()) > stackIndex(normal.winId()); }));
    // A predicate that is never true just handles events for 300 ms, so any raise by the orb has
    // time to happen before the check.
    X11Session::spinUntil([&] { return false; }, 300);  // the raise and whatever it would cause
    EXPECT_GT(stackIndex(menu), stackIndex(orb.nativeWindowId()));
    xcb_destroy_window(c, menu);
    xcb_flush(c);
}

TEST(WindowManager, TheWindowStandsWhereItWasPutUnmanagedAndKeepsItsHints) {
    HalfPaintedWindow orb(at(QRect(1856, 476, 64, 128)));
    orb.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(orb.nativeWindowId()) >= 0; }));
    const std::string info = X11Session::run({"xwininfo", "-id", X11Session::hex(orb.nativeWindowId())});
    EXPECT_NE(info.find("Absolute upper-left X:  1856"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  476"), std::string::npos) << info;
    // Override-redirect, so the window manager neither frames nor moves it, and it stands at 1856,
    // 476 as asked.
    EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
    // A depth of 32 means an ARGB visual, which keeps per-pixel alpha.
    EXPECT_NE(info.find("Depth: 32"), std::string::npos) << "an ARGB visual still: " << info;
    const std::string props = X11Session::run({"xprop", "-id", X11Session::hex(orb.nativeWindowId())});
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    // On every desktop: openbox drops STICKY but keeps the desktop "all".
    const bool allDesktops = props.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                             props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
    EXPECT_TRUE(allDesktops) << props;
    EXPECT_EQ(props.find("WM_TAKE_FOCUS"), std::string::npos) << props;
    // The trailing newline makes UTILITY the only type listed.
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_UTILITY\n"), std::string::npos) << props;
    // `topLevelOf` climbs until the parent is the root; getting the window itself back means it
    // has no frame.
    EXPECT_EQ(X11Session::topLevelOf(orb.nativeWindowId()), orb.nativeWindowId()) << "no frame";
    EXPECT_EQ(X11Session::run({"xprop", "-root", "_NET_CLIENT_LIST"}).find(X11Session::hex(orb.nativeWindowId())),
              std::string::npos)
        << "not managed";
}

TEST(WindowManager, AClickOnTheTooltipKindStillReachesTheWindowBelow) {
    PlainWindow normal(QRect(900, 300, 300, 200));
    normal.show();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(normal.winId()) >= 0; }));
    // The tooltip covers x 950 to 1050 and y 350 to 370, over the normal window, so the click at
    // 960, 360 lands on both.
    HalfPaintedWindow tooltip(at(QRect(950, 350, 100, 20), true, kFloatingWindowLevelAbove));
    tooltip.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip.isVisible(); }));
    // Makes sure the tooltip is on the server before the pointer moves.
    X11Session::sync();
    clickAt(960, 360);
    ASSERT_TRUE(X11Session::spinUntil([&] { return normal.presses > 0; }));
    // The press went through to the normal window: the tooltip got none and was not activated.
    EXPECT_EQ(tooltip.presses, 0);
    EXPECT_NE(activeWindow(), tooltip.nativeWindowId());
}

TEST(WindowManager, TheTooltipStaysAboveTheOrbWhenTheOrbIsBroughtToTheFront) {
    HalfPaintedWindow orb(at(QRect(1400, 476, 376, 128)));
    HalfPaintedWindow tooltip(at(QRect(1300, 520, 90, 20), true, kFloatingWindowLevelAbove));
    orb.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return stackIndex(orb.nativeWindowId()) >= 0; }));
    tooltip.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip.isVisible(); }));
    // Three rounds, because a restack by the window manager after one raise could push the orb
    // above the tooltip in a later round.
    for (int round = 0; round < 3; ++round) {
        orb.orderFrontRegardless();
        X11Session::sync();
        X11Session::spinUntil([&] { return false; }, 150);  // let the window manager restack
        const long o = stackIndex(orb.nativeWindowId());
        const long t = stackIndex(tooltip.nativeWindowId());
        ASSERT_GE(o, 0);
        // In every round the tooltip must sit above the orb.
        EXPECT_GT(t, o) << "round " << round;
    }
}

}  // namespace
}  // namespace orb

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>

#include "X11Session.h"
#include "X11Widgets.h"

namespace orb {
namespace {

using test::at;
using test::HalfPaintedWindow;
using test::PlainWindow;
using test::X11Session;

struct ClickCase {
    const char* name;
    bool clickThrough;
    bool belowGetsIt;
};

class Click : public ::testing::TestWithParam<ClickCase> {};

TEST_P(Click, AClickReachesTheWindowBelowOnlyThroughAClickThroughWindow) {
    const QRect area(100, 100, 200, 200);
    PlainWindow below(area);
    below.show();
    HalfPaintedWindow floating(at(area, GetParam().clickThrough));
    floating.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.isVisible() && floating.isVisible(); }));
    X11Session::run({"xdotool", "mousemove", "150", "150"});
    X11Session::run({"xdotool", "click", "1"});
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.presses + floating.presses > 0; }));
    X11Session::sync();
    EXPECT_EQ(below.presses, GetParam().belowGetsIt ? 1 : 0);
    EXPECT_EQ(floating.presses, GetParam().belowGetsIt ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    WindowKinds, Click,
    ::testing::Values(ClickCase{"tooltip", true, true}, ClickCase{"orb", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Focus, ClickingTheOrbWindowGivesItNoFocusAndActivatesNothing) {
    HalfPaintedWindow orb(at(QRect(500, 100, 64, 128)));
    orb.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return orb.isVisible(); }));
    const std::string focusBefore = X11Session::run({"xdotool", "getwindowfocus"});
    X11Session::run({"xdotool", "mousemove", "510", "150"});
    X11Session::run({"xdotool", "click", "1"});
    ASSERT_TRUE(X11Session::spinUntil([&] { return orb.presses > 0; }));
    X11Session::sync();
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    const std::string focusAfter = X11Session::run({"xdotool", "getwindowfocus"});
    EXPECT_EQ(focusAfter, focusBefore);
    EXPECT_NE(focusAfter, std::to_string(orb.nativeWindowId()) + "\n");
}

TEST(Pointer, ItsLocationIsInScreenCoordinates) {
    X11Session::run({"xdotool", "mousemove", "100", "200"});
    ASSERT_TRUE(X11Session::spinUntil([] { return mouseLocation().x == 100; }));
    EXPECT_EQ(mouseLocation(), (Point{100, 880})) << "200 down from the top of a 1080-high primary";
    X11Session::run({"xdotool", "mousemove", "1919", "1079"});
    ASSERT_TRUE(X11Session::spinUntil([] { return mouseLocation().x == 1919; }));
    EXPECT_EQ(mouseLocation(), (Point{1919, 1}));
}

// The children of the root, bottom to top.
std::vector<xcb_window_t> stacking() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::vector<xcb_window_t> out;
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    out.assign(kids, kids + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
}

long position(const std::vector<xcb_window_t>& order, unsigned long id) {
    return std::find(order.begin(), order.end(), static_cast<xcb_window_t>(id)) - order.begin();
}

TEST(Levels, TheTooltipLevelStaysAboveTheOrbWhenTheOrbIsBroughtToTheFront) {
    const QRect area(700, 100, 200, 128);
    HalfPaintedWindow orb(at(area));
    HalfPaintedWindow tooltip(at(area.adjusted(-50, 10, -50, -10), true, kFloatingWindowLevelAbove));
    PlainWindow other(area.adjusted(-20, -20, 20, 20));
    orb.orderFrontRegardless();
    tooltip.orderFrontRegardless();
    other.show();
    other.raise();  // an ordinary window over both
    ASSERT_TRUE(X11Session::spinUntil([&] { return orb.isVisible() && tooltip.isVisible() && other.isVisible(); }));
    orb.orderFrontRegardless();  // as every show of the orb does
    X11Session::sync();
    const auto order = stacking();
    const long o = position(order, orb.nativeWindowId());
    const long t = position(order, tooltip.nativeWindowId());
    const long p = position(order, other.winId());
    ASSERT_LT(o, static_cast<long>(order.size()));
    EXPECT_GT(o, p) << "the orb came to the front";
    EXPECT_GT(t, o) << "the tooltip is one level above the orb";
}

}  // namespace
}  // namespace orb

/*
 * Drives the test X server with xdotool, raw XCB requests and pointer warps to check how the
 * floating windows from X11Widgets behave. It covers whether a click passes through to the window
 * below, that clicking the orb takes no focus, and that mouseLocation counts y up from the bottom
 * of the 1080-high primary. It also checks how the orb and its tooltip stack against ordinary and
 * override-redirect windows, and that the pointer crossing between a window and its pointer area
 * gives no Leave. Each step waits with X11Session::spinUntil for the event loop to see the result,
 * then X11Session::sync before exact counts are compared.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QEnterEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstdint>

#include "X11Session.h"
#include "X11Widgets.h"
#include "platform/linux/CompositorWatch.h"
#include "platform/linux/PointerArea.h"
#include "platform/linux/PointerAreaWindow.h"
#include "platform/linux/X11Hints.h"

namespace orb {
namespace {

using test::at;
using test::HalfPaintedWindow;
using test::PlainWindow;
using test::X11Session;

// clickThrough is passed to at() for the floating window; belowGetsIt says which of the two
// windows must take the single press.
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
    // Both windows cover the same area, with the floating one ordered to the front, so (150, 150)
    // lies over both.
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.isVisible() && floating.isVisible(); }));
    X11Session::run({"xdotool", "mousemove", "150", "150"});
    X11Session::run({"xdotool", "click", "1"});
    // Waits for either window to see a press, then syncs so a late second press would still be
    // counted below.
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
    // xdotool's output is compared as raw text, trailing newline included.
    const std::string focusBefore = X11Session::run({"xdotool", "getwindowfocus"});
    X11Session::run({"xdotool", "mousemove", "510", "150"});
    X11Session::run({"xdotool", "click", "1"});
    ASSERT_TRUE(X11Session::spinUntil([&] { return orb.presses > 0; }));
    X11Session::sync();
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    const std::string focusAfter = X11Session::run({"xdotool", "getwindowfocus"});
    EXPECT_EQ(focusAfter, focusBefore);
    // Appends the newline xdotool prints, so the orb's id can be compared against the raw output.
    EXPECT_NE(focusAfter, std::to_string(orb.nativeWindowId()) + "\n");
}

TEST(Pointer, ItsLocationIsInScreenCoordinates) {
    X11Session::run({"xdotool", "mousemove", "100", "200"});
    ASSERT_TRUE(X11Session::spinUntil([] { return mouseLocation().x == 100; }));
    EXPECT_EQ(mouseLocation(), (Point{100, 880})) << "200 down from the top of a 1080-high primary";
    X11Session::run({"xdotool", "mousemove", "1919", "1079"});
    ASSERT_TRUE(X11Session::spinUntil([] { return mouseLocation().x == 1919; }));
    // The bottom-right pixel: 1080 - 1079 gives y = 1.
    EXPECT_EQ(mouseLocation(), (Point{1919, 1}));
}

// The children of the root, bottom to top.
std::vector<xcb_window_t> stacking() {
    // Uses Qt's own XCB connection, so the query sees the stacking after requests this process has
    // flushed.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::vector<xcb_window_t> out;
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    // XQueryTree lists children bottom to top, which is what the position comparisons rely on.
    out.assign(kids, kids + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
}

// Index of the window in the stacking order, or order.size() when it is not a child of the root.
long position(const std::vector<xcb_window_t>& order, unsigned long id) {
    return std::find(order.begin(), order.end(), static_cast<xcb_window_t>(id)) - order.begin();
}

TEST(Levels, TheTooltipLevelStaysAboveTheOrbWhenTheOrbIsBroughtToTheFront) {
    const QRect area(700, 100, 200, 128);
    HalfPaintedWindow orb(at(area));
    // The tooltip is click-through and sits at kFloatingWindowLevelAbove, overlapping the orb.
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
    // Guards against the orb being absent, in which case its position would equal the size.
    ASSERT_LT(o, static_cast<long>(order.size()));
    EXPECT_GT(o, p) << "the orb came to the front";
    EXPECT_GT(t, o) << "the tooltip is one level above the orb";
}

// Without a window manager nothing keeps the orb above: it raises itself
// again, with the tooltip above it, when an ordinary window is raised over it
// or mapped later; an unmanaged window mapped over it is left on top.
TEST(Levels, TheOrbAndTheTooltipRaiseThemselvesAboveAnOrdinaryWindowRaisedOrMappedLater) {
    const QRect area(1000, 100, 200, 128);
    HalfPaintedWindow orb(at(area));
    HalfPaintedWindow tooltip(at(area.adjusted(-50, 10, -50, -10), true, kFloatingWindowLevelAbove));
    PlainWindow first(area.adjusted(-20, -20, 20, 20));
    first.show();
    orb.orderFrontRegardless();
    tooltip.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return orb.isVisible() && tooltip.isVisible() && first.isVisible(); }));
    // True when the listed windows appear at strictly increasing positions; any other windows may
    // sit between them.
    const auto inOrder = [&](const std::vector<unsigned long>& bottomToTop) {
        const auto order = stacking();
        for (std::size_t i = 1; i < bottomToTop.size(); ++i)
            if (position(order, bottomToTop[i - 1]) >= position(order, bottomToTop[i])) return false;
        return true;
    };
    first.raise();
    EXPECT_TRUE(X11Session::spinUntil([&] { return inOrder({first.winId(), orb.nativeWindowId(), tooltip.nativeWindowId()}); }))
        << "raised";
    PlainWindow later(area.adjusted(-10, -10, 10, 10));
    later.show();
    EXPECT_TRUE(X11Session::spinUntil([&] { return inOrder({later.winId(), orb.nativeWindowId(), tooltip.nativeWindowId()}); }))
        << "mapped later";
    // Another program's menu.
    xcb_connection_t* c = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t menu = xcb_generate_id(c);
    // Sets override-redirect, so no window manager would manage this menu and the orb is expected
    // to leave it on top.
    const std::uint32_t unmanaged[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, menu, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 1010, 110,
                      100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      unmanaged);
    xcb_map_window(c, menu);
    xcb_flush(c);
    // Only checks that the menu ends above the tooltip, not that the orb moves.
    ASSERT_TRUE(X11Session::spinUntil([&] { return inOrder({tooltip.nativeWindowId(), menu}); }));
    // An ordinary window restacked right below the menu, over the orb: the orb
    // and the tooltip come above it, and stay below the menu.
    const std::uint32_t belowMenu[] = {menu, XCB_STACK_MODE_BELOW};
    // Restacks the ordinary window directly below the menu, which puts it above the orb and the
    // tooltip.
    xcb_configure_window(c, static_cast<xcb_window_t>(later.winId()),
                         XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, belowMenu);
    xcb_flush(c);
    EXPECT_TRUE(X11Session::spinUntil([&] {
        return inOrder({later.winId(), orb.nativeWindowId(), tooltip.nativeWindowId(), menu});
    })) << "between the ordinary window and the menu";
    // The condition never holds, so this spins for the whole 200 timeout; any later restack by the
    // orb would then show up in the check that follows.
    X11Session::spinUntil([] { return false; }, 200);
    EXPECT_TRUE(inOrder({later.winId(), orb.nativeWindowId(), tooltip.nativeWindowId(), menu}));
    xcb_destroy_window(c, menu);
    xcb_flush(c);
}

// Counts the pointer leaving a widget, and where our windows last saw it
// enter or move.
class Crossings final : public QObject {
public:
    // Filters every event of the application, not just the watched widget's.
    explicit Crossings(QWidget& watched) : watched_(&watched) { qApp->installEventFilter(this); }
    ~Crossings() override { qApp->removeEventFilter(this); }
    int leaves = 0;
    QPointF moved{-1, -1};

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Only Leave events sent to the watched widget are counted.
        if (o == watched_ && e->type() == QEvent::Leave) ++leaves;
        // Any window-type object's move or enter updates the last global position, so crossings
        // into the separate pointer-area window are seen as well.
        if (o->isWindowType() && e->type() == QEvent::MouseMove)
            moved = static_cast<QMouseEvent*>(e)->globalPosition();
        else if (o->isWindowType() && e->type() == QEvent::Enter)
            moved = static_cast<QEnterEvent*>(e)->globalPosition();

        // Returning false lets every event go on to its target unchanged.
        return false;
    }

private:
    QWidget* watched_;
};

// Warps the pointer to absolute root coordinates (no source window) and flushes at once, so the
// server moves it without waiting for other output.
void warp(const QPoint& p) {
    xcb_connection_t* c = x11::connection();
    xcb_warp_pointer(c, XCB_NONE, x11::rootWindow(), 0, 0, 0, 0, static_cast<std::int16_t>(p.x()),
                     static_cast<std::int16_t>(p.y()));
    x11::flush();
}

TEST(PointerArea, CrossingBetweenTheWindowAndItsPointerAreaLeavesNeitherAndLeavingBothDoes) {
    // The test expects a session with no active compositor.
    ASSERT_FALSE(CompositorWatch::shared().isActive());
    // Painted: the left half (x 500 to 579). Taking the pointer beyond the
    // paint: 540 to 619, over the painted and the clear half.
    const QRect area(500, 100, 160, 100);
    HalfPaintedWindow window(at(area));
    auto* marked = new QWidget(&window);
    marked->setGeometry(40, 0, 80, 100);
    setPointerArea(*marked, marked->rect());
    window.orderFrontRegardless();
    // The pointer area has its own native window, which must be mapped before any crossings are
    // tried.
    ASSERT_TRUE(X11Session::spinUntil([&] {
        return window.pointerAreaWindow() && window.pointerAreaWindow()->isMapped();
    }));
    Crossings seen(window);
    const auto moveTo = [&](QPoint p) {
        warp(p);
        // Each move waits until our windows report the pointer at exactly that point, so the next
        // warp starts from a delivered position.
        EXPECT_TRUE(X11Session::spinUntil([&] { return seen.moved == QPointF(p); })) << p.x();
    };
    const QPoint away(300, 400);
    warp(away);
    X11Session::sync();
    // Any Leave caused while setting up is discarded; the warp away and the sync come first so
    // none can arrive after the reset.
    seen.leaves = 0;

    moveTo({520, 150});  // painted only
    moveTo({560, 150});  // the area, over paint: from the window into the area
    moveTo({600, 150});  // the area, over the clear half
    moveTo({560, 150});
    moveTo({520, 150});  // from the area into the window below it
    moveTo({530, 150});
    // The moves cross both ways between the window and the pointer area without a single Leave.
    EXPECT_EQ(seen.leaves, 0) << "the pointer never left";
    warp(away);
    EXPECT_TRUE(X11Session::spinUntil([&] { return seen.leaves > 0; })) << "leaving the painted part";
    X11Session::sync();
    // Leaving from the painted part must give exactly one Leave.
    EXPECT_EQ(seen.leaves, 1);

    seen.leaves = 0;
    // Starts over the pointer area above the clear half, where only the area holds the pointer.
    moveTo({600, 150});
    warp(away);
    EXPECT_TRUE(X11Session::spinUntil([&] { return seen.leaves > 0; })) << "leaving the area over the clear half";
    X11Session::sync();
    EXPECT_EQ(seen.leaves, 1);
}

}  // namespace
}  // namespace orb

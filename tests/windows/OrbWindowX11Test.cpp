// The orb window and its tooltip on a real X server (Xvfb), with a real
// pointer (xdotool), a real window manager (openbox) and a compositor
// (xcompmgr) where a test asks for them.
#include "windows/OrbWindowController.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cstdlib>
#include <xcb/xcb.h>

#include "X11Session.h"
#include "X11Widgets.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/Screens.h"
#include "platform/linux/X11Hints.h"
#include "windows/OrbTooltip.h"

namespace orb {
namespace {

using test::PlainWindow;
using test::X11Session;

// The orb's content for these tests: the left half clear, the right half
// opaque blue (like the crescent, which leaves the left of its window
// clear); counts presses and releases.
class HalfBlueView final : public QWidget {
public:
    // Counted by the handlers below and checked after drags and clicks.
    int presses = 0;
    int releases = 0;

protected:
    // Only the right half is filled; width() - width() / 2 also covers odd widths. At 64 wide,
    // columns 32..63 are blue and 0..31 stay clear.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), QColor(0, 0, 255));
    }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

// One pixel of the whole screen, read back through Qt. A failed grab gives an invalid QColor,
// which equals none of the colours tested, so a spinUntil keeps polling.
QColor pixel(int x, int y) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

class OrbWindowX11Test : public ::testing::Test {
protected:
    // The controller goes first, then the test work area is removed so the next test sees the
    // default screen. The compositor and window manager are stopped in case a test started them,
    // and sync waits for all of this to reach the server.
    void TearDown() override {
        windowController.reset();
        X11Session::run({"xprop", "-root", "-remove", "_NET_WORKAREA"});
        X11Session::server().stopCompositor();
        X11Session::server().stopWindowManager();
        X11Session::sync();
    }

    void make() {
        OrbWindowController::Dependencies deps;
        deps.scheduler = scheduler;
        deps.animator = std::make_shared<QtAnimator>(scheduler);
        deps.makeRootView = [this](const std::shared_ptr<OrbController>&) {
            view = new HalfBlueView;
            return view;
        };
        windowController = OrbWindowController::create(std::move(deps));
        ASSERT_TRUE(X11Session::spinUntil([&] { return window()->isVisible(); }));
    }
    OrbWindow* window() const { return windowController->window(); }
    unsigned long id() const { return window()->nativeWindowId(); }
    // The window's place on the server once it stops changing to `expected`.
    bool serverGeometryBecomes(const QRect& expected) {
        // Polls the X server's idea of the window's geometry until it matches or spinUntil gives
        // up.
        return X11Session::spinUntil([&] { return X11Session::serverGeometry(id()) == expected; });
    }
    OrbTooltip* tooltip() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<OrbTooltip*>(w)) return t;
        return nullptr;
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<OrbWindowController> windowController;
    HalfBlueView* view = nullptr;
};

TEST_F(OrbWindowX11Test, TheOrbStandsAtTheRightEdgeCentredInTheVisibleFrame) {
    // A 30-pixel panel at the top and a 50-pixel one at the bottom: visible y 30..1030.
    X11Session::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 30, 1920, 1000"});
    // Waits until Screens reports the new work area before the window is made; otherwise the orb
    // would dock in the old frame.
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->visibleFrame.size.height == 1000; }));
    make();
    // Right edge at 1920; the middle of 30..1030 is 530, so the top is 530 - 64.
    EXPECT_TRUE(serverGeometryBecomes(QRect(1856, 466, 64, 128))) << "at " << X11Session::run(
        {"xwininfo", "-id", X11Session::hex(id())});
}

TEST_F(OrbWindowX11Test, ARealDragMovesTheWindowVerticallyOnly) {
    make();
    // With no work area the visible frame is 0..1080: x = 1920 - 64 = 1856, and y = 540 - 64 =
    // 476.
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    // The press lands at the window's column 32, the first painted column (1856 + 32 = 1888),
    // halfway down.
    X11Session::run({"xdotool", "mousemove", "1888", "540"});
    X11Session::run({"xdotool", "mousedown", "1"});
    X11Session::run({"xdotool", "mousemove", "1860", "500"});
    X11Session::run({"xdotool", "mousemove", "1800", "440"});  // 100 up, 88 left of the press
    X11Session::run({"xdotool", "mouseup", "1"});
    // Only the vertical travel counts: 476 - 100 = 376, and x stays at 1856 despite the 88 pixels
    // of leftward motion.
    EXPECT_TRUE(serverGeometryBecomes(QRect(1856, 376, 64, 128)))
        << "at " << X11Session::run({"xwininfo", "-id", X11Session::hex(id())});
    // A round trip, so any release the views were going to get has arrived before the counts are
    // read.
    X11Session::sync();
    EXPECT_EQ(view->presses, 1);
    EXPECT_EQ(view->releases, 0) << "the release that ends a drag is not a click";
    EXPECT_FALSE(window()->isDragging());

    // A click without travel reaches the views whole.
    X11Session::run({"xdotool", "mousemove", "1888", "440"});
    // This point is inside the moved window (y 376..504), in its painted half.
    X11Session::run({"xdotool", "click", "1"});
    ASSERT_TRUE(X11Session::spinUntil([&] { return view->releases == 1; }));
    EXPECT_EQ(view->presses, 2);
    // A click with no travel leaves the window where the drag put it.
    EXPECT_EQ(X11Session::serverGeometry(id()), QRect(1856, 376, 64, 128));
}

TEST_F(OrbWindowX11Test, AClickOnTheTooltipReachesTheWindowBelow) {
    make();
    // A window that lies under the tooltip's place, so the click through the tooltip has something
    // to reach.
    PlainWindow below(QRect(1400, 350, 440, 400));
    below.show();
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.isVisible(); }));
    window()->orderFrontRegardless();
    // The button rectangle is given in the orb window's coordinates: 10 points from its left, 40
    // down, 30 square.
    windowController->orbController()->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
    OrbTooltip* t = tooltip();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(X11Session::spinUntil([&] { return t->isVisible(); }));
    // Window top 476: the button's middle is at 476 + 55, the tooltip 20 high around it.
    const QRect g = X11Session::serverGeometry(t->nativeWindowId());
    const int tw = static_cast<int>(t->frame().size.width);
    // The tooltip's right edge is 8 pixels left of the button's left edge at 1856 + 10. Its width
    // comes from the tooltip itself.
    EXPECT_EQ(g, QRect(1856 + 10 - 8 - tw, 521, tw, 20));
    // Samples inside the tooltip's body, away from its edge, and waits for the body's fill colour
    // to appear on screen.
    EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(g.x() + 3, g.y() + 10) == QColor(0x08, 0x0B, 0x0D); }))
        << "the tooltip's body is on screen: " << pixel(g.x() + 3, g.y() + 10).name().toStdString();

    X11Session::run({"xdotool", "mousemove", std::to_string(g.x() + 4), std::to_string(g.y() + 10)});
    X11Session::run({"xdotool", "click", "1"});
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.presses > 0; }));
    EXPECT_EQ(below.presses, 1);
    // The orb's own view gets nothing from this click.
    EXPECT_EQ(view->presses, 0);
}

TEST_F(OrbWindowX11Test, UnderOpenboxTheOrbStaysAboveANormalWindowAndIsNeverActivated) {
    PlainWindow normal(QRect(1600, 300, 400, 400));
    normal.setWindowTitle("normal");
    // Hex form, as xprop and xdotool print and accept window ids.
    const std::string normalId = X11Session::hex(normal.winId());
    // The window manager starts before the window is shown, so openbox manages it and gives it a
    // frame.
    ASSERT_TRUE(X11Session::server().startWindowManager());
    normal.show();
    ASSERT_TRUE(X11Session::spinUntil([&] {
        return X11Session::run({"xprop", "-root", "_NET_CLIENT_LIST"}).find(normalId) != std::string::npos;
    })) << "openbox manages an ordinary window";
    make();
    EXPECT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)))
        << "the dock place, whatever the window manager: " << X11Session::run({"xwininfo", "-id", X11Session::hex(id())});

    // The normal window is activated and raised, the strongest attempt to cover the orb.
    X11Session::run({"xdotool", "windowactivate", "--sync", normalId});
    X11Session::run({"xdotool", "windowraise", normalId});
    X11Session::sync();
    // The root's children, bottom to top: the orb above the normal window's frame.
    const auto orbAboveNormal = [&] {
        xcb_connection_t* c = x11::connection();
        xcb_window_t frame = static_cast<xcb_window_t>(normal.winId());
        for (;;) {
            xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
            if (!t) return false;
            const bool top = t->parent == t->root;
            if (!top) frame = t->parent;
            // xcb replies are malloc'd and the caller frees them.
            std::free(t);
            if (top) break;
        }
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11::rootWindow()), nullptr);
        if (!tree) return false;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        long orbAt = -1, normalAt = -1;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (kids[i] == id()) orbAt = i;
            if (kids[i] == frame) normalAt = i;
        }
        std::free(tree);
        // Each index stays -1 unless its window is found among the root's children.
        return normalAt >= 0 && orbAt > normalAt;
    };
    EXPECT_TRUE(X11Session::spinUntil(orbAboveNormal)) << X11Session::run({"xwininfo", "-root", "-children"});
    // This pixel is in the orb's painted half and also inside the normal window, so blue there
    // means the orb is drawn on top.
    EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(1900, 540) == QColor(0, 0, 255); }))
        << "the orb is drawn over the normal window: " << pixel(1900, 540).name().toStdString();

    const auto active = [] { return X11Session::run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}); };
    // Precondition: the normal window holds activation before the orb is clicked.
    ASSERT_NE(active().find(normalId), std::string::npos) << active();
    X11Session::run({"xdotool", "mousemove", "1900", "540"});
    X11Session::run({"xdotool", "click", "1"});
    // The click is counted as a release in the view, so no first click is spent on activating the
    // orb.
    ASSERT_TRUE(X11Session::spinUntil([&] { return view->releases == 1; })) << "the first click acts at once";
    X11Session::sync();
    EXPECT_NE(active().find(normalId), std::string::npos) << "still the normal window: " << active();
    EXPECT_EQ(active().find(X11Session::hex(id())), std::string::npos);
    EXPECT_NE(QGuiApplication::focusWindow(), window()->windowHandle());
    // Unmanaged: no window manager touched its hints ("above", "every desktop").
    const std::string state = X11Session::run({"xprop", "-id", X11Session::hex(id()), "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    // Either of the two ways a window can be on every desktop passes.
    EXPECT_TRUE(state.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                state.find("4294967295") != std::string::npos)
        << state;
}

TEST_F(OrbWindowX11Test, ASizeChangeOfTheScreenReDocksTheWindow) {
    make();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    // A drag first: the re-dock discards the dragged place.
    X11Session::run({"xdotool", "mousemove", "1888", "540"});
    X11Session::run({"xdotool", "mousedown", "1"});
    X11Session::run({"xdotool", "mousemove", "1888", "300"});
    X11Session::run({"xdotool", "mouseup", "1"});
    // The drag puts the window 240 up: 476 - 240 = 236.
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 236, 64, 128)));

    // Adds and switches to a 1600x900 mode, which shrinks the root.
    X11Session::run({"xrandr", "--newmode", "1600x900_t", "118.25", "1600", "1696", "1856", "2112", "900", "903",
                     "908", "934", "-hsync", "+vsync"});
    X11Session::run({"xrandr", "--addmode", "screen", "1600x900_t"});
    X11Session::run({"xrandr", "--output", "screen", "--mode", "1600x900_t"});
    // Docked again in the new frame, and the dragged place is dropped: x = 1600 - 64 = 1536, y =
    // 450 - 64 = 386.
    EXPECT_TRUE(serverGeometryBecomes(QRect(1536, 386, 64, 128)))
        << "at " << X11Session::run({"xwininfo", "-id", X11Session::hex(id())});

    X11Session::run({"xrandr", "--output", "screen", "--mode", "1920x1080"});
    // Back at full size the window docks at 476 again, not at the dragged 236.
    EXPECT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
}

TEST_F(OrbWindowX11Test, NoBlackWhereTheOrbIsClearWithOrWithoutACompositor) {
    // This window spans x 1780..1920 and y 420..660, which covers the orb's 1856..1920 by
    // 476..604.
    PlainWindow below(QRect(1780, 420, 140, 240));  // white under the whole orb
    below.show();
    ASSERT_TRUE(X11Session::spinUntil([&] { return below.isVisible(); }));
    make();
    window()->orderFrontRegardless();
    // Pixel 1870 is in the clear left half (1856..1887) and must show the white window beneath.
    // Pixel 1905 is in the painted half and must be blue.
    const auto expectClearShowsWhite = [&](const char* when) {
        EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(1870, 540) == QColor(Qt::white); }))
            << when << ": the clear half shows " << pixel(1870, 540).name().toStdString();
        EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(1905, 540) == QColor(0, 0, 255); }))
            << when << ": the painted half shows " << pixel(1905, 540).name().toStdString();
    };
    expectClearShowsWhite("without a compositor");

    ASSERT_TRUE(X11Session::server().startCompositor());
    // Waits until the window reports that it is using composited translucency, so the second check
    // really runs under the compositor.
    ASSERT_TRUE(X11Session::spinUntil([&] { return window()->isCompositedTranslucency(); }));
    expectClearShowsWhite("with a compositor");
}

}  // namespace
}  // namespace orb

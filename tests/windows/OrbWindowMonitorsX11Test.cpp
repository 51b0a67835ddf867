// The orb on a desktop of two monitors (one 3840 x 1080 root split with RandR
// monitors) under openbox, with docks and panels that reserve screen edges.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "X11Dock.h"
#include "X11Session.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/Screens.h"
#include "platform/linux/X11Hints.h"
#include "support/PrintQtGeometry.h"
#include "windows/OrbWindowController.h"

namespace orb {
namespace {

using test::Dock;
using test::X11Session;

// The standard docks: 48 px on the root's right edge, a 30 px bar along its whole top.
Dock::Partial rightDock(std::uint32_t width, std::uint32_t startY = 0) {
    return {0, width, 0, 0, 0, 0, startY, 1079, 0, 0, 0, 0};
}
const Dock::Partial kTopBar{0, 0, 30, 0, 0, 0, 0, 0, 0, 3839, 0, 0};

// Qt's pixel ratio: the program runs at 1 and, with QT_SCALE_FACTOR, at 2.
double ratio() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }

// A screen's visible frame in Qt's global coordinates.
QRectF visibleOf(const std::string& name) {
    for (const Screen& s : Screens::all())
        if (s.name == name) return ScreenCoordinates::current().toGlobal(s.visibleFrame);
    return {};
}

// Device pixels on the monitor whose left edge is at `monitorX` in Qt's global
// coordinates: Qt keeps each screen's top-left where the X server has it.
QRectF points(const QRect& px, int monitorX = 0) {
    const double r = ratio();
    return QRectF(monitorX + (px.x() - monitorX) / r, px.y() / r, px.width() / r, px.height() / r);
}

// The orb's window in device pixels, docked at `rightEdge` in the middle of a
// visible frame (below the 30-pixel bar unless told), in whole points.
QRect docked(int rightEdge, int width, int visibleTop = 30, int visibleHeight = 1050) {
    const double r = ratio();
    const double top = std::round((visibleTop + visibleHeight / 2.0) / r - 64);
    return QRect(rightEdge - int(width * r), int(top * r), int(width * r), int(128 * r));
}

void setMonitors(bool primaryOnTheRight) {
    X11Session::run({"xrandr", "--delmonitor", "L"});
    X11Session::run({"xrandr", "--delmonitor", "R"});
    // The primary takes the output: Xvfb wants one for it.
    X11Session::run({"xrandr", "--setmonitor", primaryOnTheRight ? "L" : "*L", "1920/508x1080/286+0+0",
                     primaryOnTheRight ? "none" : "screen"});
    X11Session::run({"xrandr", "--setmonitor", primaryOnTheRight ? "*R" : "R", "1920/508x1080/286+1920+0",
                     primaryOnTheRight ? "screen" : "none"});
    ASSERT_TRUE(X11Session::spinUntil([&] {
        const auto all = Screens::all();
        return all.size() == 2 && all[0].name == (primaryOnTheRight ? "R" : "L");
    }));
}

// The orb's content: opaque all over, so that without a compositor its shape is the whole window.
class Opaque final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 255)); }
};

class OrbWindowMonitorsX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11Session::server().startWindowManager()); }
    static void TearDownTestSuite() { X11Session::server().stopWindowManager(); }

    void SetUp() override {
        right = std::make_unique<Dock>(QRect(3792, 0, 48, 1080), rightDock(48));
        bar = std::make_unique<Dock>(QRect(0, 0, 3840, 30), kTopBar);
        ASSERT_TRUE(X11Session::spinUntil([] {
            return X11Session::run({"xprop", "-root", "_NET_WORKAREA"}).find("0, 30, 3792, 1050") != std::string::npos;
        })) << "openbox reserves the docks' edges: " << X11Session::run({"xprop", "-root", "_NET_WORKAREA"});
    }
    void TearDown() override {
        windowController.reset();
        token.release();
        right.reset();
        bar.reset();
        X11Session::run({"xdotool", "set_desktop", "0"});
        X11Session::run({"xprop", "-root", "-remove", "_GTK_WORKAREAS_D0"});
        X11Session::run({"xprop", "-root", "-remove", "_GTK_WORKAREAS_D1"});
        X11Session::run({"xrandr", "--delmonitor", "L"});
        X11Session::run({"xrandr", "--delmonitor", "R"});
        X11Session::run({"xrandr", "--output", "screen", "--mode", "3840x1080"});
        ASSERT_TRUE(X11Session::spinUntil([] {
            return Screens::all().size() == 1 && Screens::all()[0].frame.size.width == 3840 / ratio();
        }));
    }

    void make() {
        OrbWindowController::Dependencies deps;
        deps.scheduler = scheduler;
        deps.animator = std::make_shared<QtAnimator>(scheduler);
        deps.makeRootView = [](const std::shared_ptr<OrbController>&) { return new Opaque; };
        windowController = OrbWindowController::create(std::move(deps));
        ASSERT_TRUE(X11Session::spinUntil([&] { return windowController->window()->isVisible(); }));
    }
    unsigned long id() const { return windowController->window()->nativeWindowId(); }
    bool serverGeometryBecomes(const QRect& expected) {
        return X11Session::spinUntil([&] { return X11Session::serverGeometry(id()) == expected; }, 10000);
    }
    std::string where() const { return X11Session::run({"xwininfo", "-id", X11Session::hex(id())}); }

    // Counts screen-parameter changes; settle() lets every event of a change be handled first.
    void countNotifications() {
        token = Screens::observeParametersChanged([this] { ++notifications; });
        settle();
        notifications = 0;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) X11Session::sync();
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<OrbWindowController> windowController;
    std::unique_ptr<Dock> right, bar;
    ScreenObserverToken token;
    int notifications = 0;
};

struct PlacementCase {
    const char* what;
    bool primaryOnTheRight;
    int width;      // points
    int rightEdge;  // device pixels
    QRect atOne;    // the window at one pixel a point
};

TEST_F(OrbWindowMonitorsX11Test, TheOrbDocksInsideThePrimaryMonitorsDocksAndBars) {
    const PlacementCase cases[] = {
        {"primary on the left: its right edge is the monitors' seam", false, 64, 1920, {1856, 491, 64, 128}},
        {"primary on the right: left of the dock", true, 64, 3792, {3728, 491, 64, 128}},
        {"a panel, primary on the right", true, 376, 3792, {3416, 491, 376, 128}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (ratio() == 1) {
            EXPECT_EQ(docked(c.rightEdge, c.width), c.atOne);
        }
        setMonitors(c.primaryOnTheRight);
        make();
        if (c.width != 64) windowController->setWindowSize(Size{double(c.width), 128}, false);
        EXPECT_TRUE(serverGeometryBecomes(docked(c.rightEdge, c.width))) << where();
        windowController.reset();
    }
    EXPECT_EQ(visibleOf("L"), points(QRect(0, 30, 1920, 1050)));
    EXPECT_EQ(visibleOf("R"), points(QRect(1920, 30, 1872, 1050), 1920));
}

TEST_F(OrbWindowMonitorsX11Test, ADragPastTheTopStopsBelowTheBar) {
    setMonitors(true);
    make();
    const QRect start = docked(3792, 64);
    ASSERT_TRUE(serverGeometryBecomes(start)) << where();
    const std::string x = std::to_string(start.center().x());
    X11Session::run({"xdotool", "mousemove", x, std::to_string(start.center().y())});
    X11Session::run({"xdotool", "mousedown", "1"});
    X11Session::run({"xdotool", "mousemove", x, "300"});
    X11Session::run({"xdotool", "mousemove", x, "0"});
    X11Session::run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(serverGeometryBecomes(start.translated(0, 30 - start.y()))) << where();
}

TEST_F(OrbWindowMonitorsX11Test, OnlyAChangedVisibleFrameIsAScreenParametersChange) {
    setMonitors(false);
    ASSERT_TRUE(X11Session::spinUntil([] { return visibleOf("R") == points(QRect(1920, 30, 1872, 1050), 1920); }));
    countNotifications();

    // The dock now reserves less of its edge, but still beside all of it that is left.
    right->setStrut(rightDock(48, 100));
    right->setTitle("dock");
    settle();
    EXPECT_EQ(notifications, 0);

    // It grows: the right monitor loses more.
    right->setStrut(rightDock(100));
    ASSERT_TRUE(X11Session::spinUntil([] { return visibleOf("R") == points(QRect(1920, 30, 1820, 1050), 1920); }));
    settle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(visibleOf("L"), points(QRect(0, 30, 1920, 1050)));

    // A panel appears on the left monitor's left edge, and goes again.
    auto panel = std::make_unique<Dock>(QRect(0, 30, 40, 1050), Dock::Partial{40, 0, 0, 0, 30, 1079, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(X11Session::spinUntil([] { return visibleOf("L") == points(QRect(40, 30, 1880, 1050)); }));
    settle();
    EXPECT_EQ(notifications, 2);
    panel.reset();
    ASSERT_TRUE(X11Session::spinUntil([] { return visibleOf("L") == points(QRect(0, 30, 1920, 1050)); }));
    settle();
    EXPECT_EQ(notifications, 3);
}

// Work areas as mutter publishes them: one per monitor, for each desktop, with
// the window manager saying so in _NET_SUPPORTED (openbox's list, added to).
void setMonitorWorkAreas(int desktop, const std::string& rectangles) {
    const std::string supported = X11Session::run({"xprop", "-root", "_NET_SUPPORTED"});
    if (supported.find("_GTK_WORKAREAS") == std::string::npos) {
        xcb_connection_t* c = x11::connection();
        const xcb_atom_t atom = x11::atom("_GTK_WORKAREAS");
        xcb_change_property(c, XCB_PROP_MODE_APPEND, x11::rootWindow(), x11::atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                            1, &atom);
        x11::flush();
    }
    const std::string name = "_GTK_WORKAREAS_D" + std::to_string(desktop);
    X11Session::run({"xprop", "-root", "-f", name, "32c", "-set", name, rectangles});
}

TEST_F(OrbWindowMonitorsX11Test, TheWindowManagersOwnWorkAreasOfTheCurrentDesktopComeFirst) {
    setMonitors(false);
    setMonitorWorkAreas(0, "1920, 0, 1800, 1080, 0, 50, 1920, 1030");
    ASSERT_TRUE(X11Session::spinUntil([] { return visibleOf("L") == points(QRect(0, 50, 1920, 1030)); }));
    EXPECT_EQ(visibleOf("R"), points(QRect(1920, 0, 1800, 1080), 1920));
    make();
    ASSERT_TRUE(serverGeometryBecomes(docked(1920, 64, 50, 1030))) << where();

    // A desktop without work areas of its own: the struts again, and the orb re-docks.
    X11Session::run({"xdotool", "set_desktop", "1"});
    EXPECT_TRUE(serverGeometryBecomes(docked(1920, 64))) << where();
    EXPECT_EQ(visibleOf("R"), points(QRect(1920, 30, 1872, 1050), 1920));
    setMonitorWorkAreas(1, "0, 60, 1920, 1020, 1920, 60, 1920, 1020");
    EXPECT_TRUE(X11Session::spinUntil([] { return visibleOf("L") == points(QRect(0, 60, 1920, 1020)); }));
}

TEST_F(OrbWindowMonitorsX11Test, OnOneMonitorADockThatAppearsLaterReDocksTheOrb) {
    X11Session::run({"xrandr", "--newmode", "1920x1080_t", "173.00", "1920", "2048", "2248", "2576", "1080", "1083",
                     "1088", "1120", "-hsync", "+vsync"});
    X11Session::run({"xrandr", "--addmode", "screen", "1920x1080_t"});
    X11Session::run({"xrandr", "--output", "screen", "--mode", "1920x1080_t"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->frame.size.width == 1920 / ratio(); }));
    right.reset();
    ASSERT_TRUE(X11Session::spinUntil([] { return visibleOf("screen") == points(QRect(0, 30, 1920, 1050)); }));
    make();
    ASSERT_TRUE(serverGeometryBecomes(docked(1920, 64))) << where();

    right = std::make_unique<Dock>(QRect(1872, 30, 48, 1050), rightDock(48));
    EXPECT_TRUE(serverGeometryBecomes(docked(1872, 64))) << where();
    if (ratio() == 1) {
        EXPECT_EQ(docked(1872, 64), QRect(1808, 491, 64, 128));
    }
}

}  // namespace
}  // namespace orb

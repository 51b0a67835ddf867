#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "X11Session.h"
#include "platform/linux/FloatingWindow.h"
#include "platform/linux/Screens.h"

namespace orb {
namespace {

using test::X11Session;

// Counts screen-parameter notifications, and makes sure every event of a change
// has been handled before a count is read.
class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        token = Screens::observeParametersChanged([this] { ++notifications; });
        settle();
        notifications = 0;
    }
    void TearDown() override {
        X11Session::run({"xprop", "-root", "-remove", "_NET_WORKAREA"});
        settle();
    }
    // Several round trips to the server with the events in between handled.
    void settle() {
        for (int i = 0; i < 5; ++i) X11Session::sync();
    }
    int notifications = 0;
    ScreenObserverToken token;
};

TEST_F(ScreensTest, TheVisibleFrameFollowsTheWorkAreaInScreenCoordinatesWithOneNotification) {
    auto before = Screens::primary();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->frame, (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_EQ(before->visibleFrame, before->frame) << "no work area: all of it";
    // A 30-pixel panel at the top and a 100-pixel dock on the right.
    X11Session::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 30, 1820, 1050"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->visibleFrame.size.width == 1820; }));
    settle();
    const Screen s = *Screens::primary();
    // From the bottom-left: the top 30 pixels are gone, so the visible frame starts at y 0.
    EXPECT_EQ(s.visibleFrame, (Rect{{0, 0}, {1820, 1050}}));
    EXPECT_EQ(s.frame, (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_EQ(notifications, 1);

    X11Session::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1920, 1000"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->visibleFrame.size.height == 1000; }));
    settle();
    // A bottom panel of 80: the visible frame starts 80 up.
    EXPECT_EQ(Screens::primary()->visibleFrame, (Rect{{0, 80}, {1920, 1000}}));
    EXPECT_EQ(notifications, 2);
}

TEST_F(ScreensTest, ASizeChangeGivesOneNotification) {
    X11Session::run({"xrandr", "--newmode", "1600x900_t", "118.25", "1600", "1696", "1856", "2112", "900", "903",
                     "908", "934", "-hsync", "+vsync"});
    X11Session::run({"xrandr", "--addmode", "screen", "1600x900_t"});
    X11Session::run({"xrandr", "--output", "screen", "--mode", "1600x900_t"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->frame.size.width == 1600; }));
    settle();
    EXPECT_EQ(Screens::primary()->frame, (Rect{{0, 0}, {1600, 900}}));
    EXPECT_EQ(notifications, 1);

    X11Session::run({"xrandr", "--output", "screen", "--mode", "1920x1080"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->frame.size.width == 1920; }));
    settle();
    EXPECT_EQ(notifications, 2);
}

TEST_F(ScreensTest, ReleasingTheTokenStopsTheNotifications) {
    token.release();
    X11Session::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1900, 1080"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->visibleFrame.size.width == 1900; }));
    settle();
    EXPECT_EQ(notifications, 0);
}

// A window of another program, on a connection of its own, with no window
// manager to list it: a dock on the root, or a frame that holds one.
class ForeignWindow {
public:
    ForeignWindow(const QRect& r, bool overrideRedirect = false) {
        c_ = xcb_connect(X11Session::server().display().c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        id_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {overrideRedirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, root_, std::int16_t(r.x()), std::int16_t(r.y()),
                          std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        sync();
    }
    ~ForeignWindow() { xcb_disconnect(c_); }  // destroys its windows
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    std::uint32_t id() const { return id_; }
    // _NET_WM_STRUT_PARTIAL: the bottom or top edge over the whole width.
    void reserve(bool bottom, std::uint32_t thickness) {
        std::uint32_t v[12] = {};
        v[bottom ? 3 : 2] = thickness;
        v[bottom ? 11 : 9] = 1919;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, v);
        sync();
    }
    // A property of 32-bit values on this window or on the root.
    void set(bool onRoot, const char* name, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, onRoot ? root_ : id_, atom(name), type, 32,
                            std::uint32_t(values.size()), values.data());
        sync();
    }
    void removeFromRoot(const char* name) {
        xcb_delete_property(c_, root_, atom(name));
        sync();
    }
    xcb_atom_t atom(const char* name) {
        auto* a = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(a);
        return atom;
    }
    void map(bool mapped) {
        if (mapped)
            xcb_map_window(c_, id_);
        else
            xcb_unmap_window(c_, id_);
        sync();
    }
    // Into another window, as a reparenting window manager puts a client into its frame.
    void putInto(const ForeignWindow& frame) {
        xcb_reparent_window(c_, id_, frame.id_, 0, 0);
        sync();
    }
    void destroy() {
        xcb_destroy_window(c_, id_);
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0, id_ = 0;
};

// What the docks leave of the screen, in screen coordinates: `top` and `bottom` pixels reserved.
Rect leaving(double top, double bottom) { return Rect{{0, bottom}, {1920, 1080 - top - bottom}}; }

TEST_F(ScreensTest, TheStrutsOfUnlistedDocksCountWhileTheyAreMapped) {
    const auto becomes = [](const Rect& expected) {
        return X11Session::spinUntil([&] { return Screens::primary()->visibleFrame == expected; }, 10000);
    };
    ASSERT_EQ(Screens::primary()->visibleFrame, leaving(0, 0));
    // A panel on the root with no window manager to list it.
    ForeignWindow panel(QRect(0, 1040, 1920, 40));
    panel.reserve(true, 40);
    panel.map(true);
    EXPECT_TRUE(becomes(leaving(0, 40))) << "mapped";
    panel.reserve(true, 60);
    EXPECT_TRUE(becomes(leaving(0, 60))) << "its strut changed";
    panel.map(false);
    EXPECT_TRUE(becomes(leaving(0, 0))) << "unmapped";
    panel.map(true);
    EXPECT_TRUE(becomes(leaving(0, 60))) << "mapped again";

    // A window manager's work area is its answer on one monitor: it counted its docks.
    X11Session::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1920, 1000"});
    EXPECT_TRUE(becomes(leaving(0, 80))) << "_NET_WORKAREA";
    X11Session::run({"xprop", "-root", "-remove", "_NET_WORKAREA"});
    EXPECT_TRUE(becomes(leaving(0, 60))) << "_NET_WORKAREA gone";

    // A dock held in a frame (as i3 holds its bar), counted while both are mapped.
    ForeignWindow frame(QRect(0, 0, 1920, 25), true);
    frame.map(true);
    ForeignWindow bar(QRect(0, 0, 1920, 25));
    bar.reserve(false, 25);
    bar.putInto(frame);
    bar.map(true);
    EXPECT_TRUE(becomes(leaving(25, 60))) << "in a mapped frame";
    frame.map(false);
    EXPECT_TRUE(becomes(leaving(0, 60))) << "its frame unmapped";
    frame.map(true);
    EXPECT_TRUE(becomes(leaving(25, 60))) << "its frame mapped again";
    bar.map(false);
    EXPECT_TRUE(becomes(leaving(0, 60))) << "unmapped in its frame";
    bar.map(true);
    EXPECT_TRUE(becomes(leaving(25, 60)));
    frame.destroy();
    EXPECT_TRUE(becomes(leaving(0, 60))) << "its frame destroyed";
    panel.destroy();
    EXPECT_TRUE(becomes(leaving(0, 0))) << "destroyed";

    // An override-redirect window is no dock, whatever it declares.
    ForeignWindow shown(QRect(0, 0, 1920, 30), true);
    shown.reserve(false, 30);
    shown.map(true);
    ForeignWindow later(QRect(0, 1050, 1920, 30));
    later.reserve(true, 30);
    later.map(true);
    EXPECT_TRUE(becomes(leaving(0, 30))) << "a dock mapped later";
    EXPECT_EQ(Screens::primary()->visibleFrame, leaving(0, 30)) << "the override-redirect one left out";
}

// A window manager that does not publish _NET_WORKAREA (i3) or the per-monitor
// work areas leaves those of the window manager before it standing; the docks
// count then.
TEST_F(ScreensTest, AWorkAreaTheRunningWindowManagerDoesNotPublishIsLeftOut) {
    const auto becomes = [](const Rect& expected) {
        return X11Session::spinUntil([&] { return Screens::primary()->visibleFrame == expected; }, 10000);
    };
    ForeignWindow panel(QRect(0, 1040, 1920, 40));
    panel.reserve(true, 40);
    panel.map(true);
    ASSERT_TRUE(becomes(leaving(0, 40)));
    X11Session::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1920, 1080"});
    EXPECT_TRUE(becomes(leaving(0, 0))) << "no window manager: the work area stands";

    ForeignWindow wm(QRect(-1, -1, 1, 1));
    wm.set(false, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {wm.id()});
    wm.set(true, "_NET_SUPPORTED", XCB_ATOM_ATOM, {wm.atom("_NET_SUPPORTED"), wm.atom("_NET_CLIENT_LIST")});
    wm.set(true, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {wm.id()});
    EXPECT_TRUE(becomes(leaving(0, 40))) << "a window manager that does not publish it";
    wm.set(true, "_NET_SUPPORTED", XCB_ATOM_ATOM, {wm.atom("_NET_SUPPORTED"), wm.atom("_NET_WORKAREA")});
    EXPECT_TRUE(becomes(leaving(0, 0))) << "one that does";

    // The same for the per-monitor work areas (mutter's, left behind for xfwm4 or i3).
    X11Session::run({"xprop", "-root", "-remove", "_NET_WORKAREA"});
    EXPECT_TRUE(becomes(leaving(0, 40))) << "no work area";
    wm.set(true, "_NET_SUPPORTED", XCB_ATOM_ATOM, {wm.atom("_NET_SUPPORTED"), wm.atom("_GTK_WORKAREAS")});
    X11Session::run({"xprop", "-root", "-f", "_GTK_WORKAREAS_D0", "32c", "-set", "_GTK_WORKAREAS_D0", "0, 0, 1920, 1080"});
    EXPECT_TRUE(becomes(leaving(0, 0))) << "per-monitor work areas the window manager publishes";
    wm.set(true, "_NET_SUPPORTED", XCB_ATOM_ATOM, {wm.atom("_NET_SUPPORTED"), wm.atom("_NET_CLIENT_LIST")});
    EXPECT_TRUE(becomes(leaving(0, 40))) << "per-monitor work areas it does not publish";
    X11Session::run({"xprop", "-root", "-remove", "_GTK_WORKAREAS_D0"});

    wm.removeFromRoot("_NET_SUPPORTED");
    wm.removeFromRoot("_NET_SUPPORTING_WM_CHECK");
}

// Absolute upper-left corner of a window as the X server has it.
std::pair<int, int> xwininfoCorner(unsigned long id) {
    const std::string info = X11Session::run({"xwininfo", "-id", X11Session::hex(id)});
    auto value = [&](const std::string& label) {
        const auto at = info.find(label);
        return at == std::string::npos ? -99999 : std::atoi(info.c_str() + at + label.size());
    };
    return {value("Absolute upper-left X:"), value("Absolute upper-left Y:")};
}

TEST_F(ScreensTest, TwoScreensListThePrimaryFirstAndMeasureFromItsBottomLeft) {
    X11Session::run({"xrandr", "--setmonitor", "L", "960/254x1080/286+0+0", "screen"});
    X11Session::run({"xrandr", "--setmonitor", "*R", "960/254x1080/286+960+0", "none"});
    ASSERT_TRUE(X11Session::spinUntil([] {
        auto all = Screens::all();
        return all.size() == 2 && all[0].name == "R";
    }));
    settle();
    EXPECT_GE(notifications, 1);
    const auto all = Screens::all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "R");
    EXPECT_EQ(all[0].frame, (Rect{{0, 0}, {960, 1080}}));
    EXPECT_EQ(all[1].name, "L");
    EXPECT_EQ(all[1].frame, (Rect{{-960, 0}, {960, 1080}}));
    EXPECT_EQ(all[1].localizedName, "L") << "no maker or model known: the output's name";

    // Screen coordinates to the X server and back, on both screens.
    FloatingWindow window;
    window.setFrame(Rect{{896, 476}, {64, 128}}, false);  // at the primary's right edge
    window.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return xwininfoCorner(window.nativeWindowId()).first == 1856; }));
    EXPECT_EQ(xwininfoCorner(window.nativeWindowId()), (std::pair<int, int>{1856, 1080 - 476 - 128}));
    EXPECT_EQ(window.windowScreen()->name, "R");
    window.setFrame(Rect{{-900, 0}, {64, 128}}, false);  // bottom of the left screen
    ASSERT_TRUE(X11Session::spinUntil([&] { return xwininfoCorner(window.nativeWindowId()).first == 60; }));
    EXPECT_EQ(xwininfoCorner(window.nativeWindowId()), (std::pair<int, int>{60, 952}));
    EXPECT_EQ(window.frame(), (Rect{{-900, 0}, {64, 128}}));
    ASSERT_TRUE(X11Session::spinUntil([&] { return window.windowScreen() && window.windowScreen()->name == "L"; }));

    X11Session::run({"xrandr", "--delmonitor", "L"});
    X11Session::run({"xrandr", "--delmonitor", "R"});
    ASSERT_TRUE(X11Session::spinUntil([] { return Screens::all().size() == 1; }));
    EXPECT_EQ(Screens::all()[0].frame, (Rect{{0, 0}, {1920, 1080}}));
}

TEST_F(ScreensTest, TheMainScreenIsThePrimaryWhenNoWindowHasTheFocus) {
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    EXPECT_EQ(Screens::main(), Screens::primary());
}

}  // namespace
}  // namespace orb

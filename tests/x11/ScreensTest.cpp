#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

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

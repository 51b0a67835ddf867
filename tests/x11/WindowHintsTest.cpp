/*
 * Checks with xprop the X properties a FloatingWindow sets, for two settings: the defaults ("orb")
 * and a tooltip-like kind at the above level that ignores the mouse, has a shadow and starts at
 * alpha 0. The parameterized test checks the states, the desktop, the protocols, the focus hints,
 * the user time and the shadow hint. A second test switches the shadow hint while the window is
 * shown.
 */
#include <gtest/gtest.h>

#include "X11Session.h"
#include "platform/linux/FloatingWindow.h"

namespace orb {
namespace {

using test::X11Session;

struct Kind {
    const char* name;
    FloatingWindowSettings settings;
};

// The orb kind is plain default settings.
FloatingWindowSettings orbKind() { return FloatingWindowSettings{}; }
FloatingWindowSettings tooltipKind() {
    FloatingWindowSettings s;
    s.contentRect = Rect{{100, 100}, {78, 20}};
    s.level = kFloatingWindowLevelAbove;
    s.ignoresMouseEvents = true;
    s.hasShadow = true;
    s.alphaValue = 0;
    return s;
}

// Gets its Kind from `INSTANTIATE_TEST_SUITE_P` below, once per kind.
class WindowHints : public ::testing::TestWithParam<Kind> {};

TEST_P(WindowHints, XPropShowsAnAboveStickyUnlistedWindowOnAllDesktopsThatTakesNoFocus) {
    FloatingWindow window(GetParam().settings);
    window.orderFrontRegardless();
    ASSERT_TRUE(X11Session::spinUntil([&] { return window.isVisible(); }));
    const std::string props = X11Session::run({"xprop", "-id", X11Session::hex(window.nativeWindowId())});
    ASSERT_FALSE(props.empty());
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    // 4294967295 is 0xFFFFFFFF, the `_NET_WM_DESKTOP` value that EWMH uses for a window on all
    // desktops.
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    // Asks for `_NET_WM_STATE` alone, so state names printed in other properties do not add to the
    // counts below.
    const std::string states = X11Session::run({"xprop", "-id", X11Session::hex(window.nativeWindowId()), "_NET_WM_STATE"});
    for (const std::string state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_PAGER"}) {
        int count = 0;
        // Searches again from one past each hit, so every occurrence counts; a state set twice
        // would count 2 and fail.
        for (auto at = states.find(state); at != std::string::npos; at = states.find(state, at + 1)) ++count;
        EXPECT_EQ(count, 1) << state << " once: " << states;
    }
    EXPECT_NE(props.find("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW, _NET_WM_PING"), std::string::npos)
        << props;
    // No `WM_TAKE_FOCUS` together with an input hint of False is the ICCCM way for a window to
    // neither take nor ask for focus.
    EXPECT_EQ(props.find("WM_TAKE_FOCUS"), std::string::npos) << props;
    EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
    // A `_NET_WM_USER_TIME` of 0 tells an EWMH window manager not to give the window focus when it
    // is mapped.
    EXPECT_NE(props.find("_NET_WM_USER_TIME(CARDINAL) = 0"), std::string::npos) << props;
    // The expected value follows the kind: 1 for the tooltip kind, which sets `hasShadow`, and 0
    // for the orb kind.
    const std::string shadow = GetParam().settings.hasShadow ? "_COMPTON_SHADOW(CARDINAL) = 1"
                                                             : "_COMPTON_SHADOW(CARDINAL) = 0";
    EXPECT_NE(props.find(shadow), std::string::npos) << props;
}

TEST(WindowShadow, TheShadowHintFollowsTheSetting) {
    FloatingWindow window;
    window.orderFrontRegardless();
    const std::string id = X11Session::hex(window.nativeWindowId());
    auto shadow = [&] { return X11Session::run({"xprop", "-id", id, "_COMPTON_SHADOW"}); };
    // Compared as the whole output, including xprop's trailing newline, so any extra value would
    // fail.
    EXPECT_EQ(shadow(), "_COMPTON_SHADOW(CARDINAL) = 0\n");
    window.setHasShadow(true);
    EXPECT_TRUE(window.hasShadow());
    EXPECT_EQ(shadow(), "_COMPTON_SHADOW(CARDINAL) = 1\n");
    window.setHasShadow(false);
    EXPECT_EQ(shadow(), "_COMPTON_SHADOW(CARDINAL) = 0\n");
}

// The name generator uses `Kind::name`, so the instances end in /orb and /tooltip.
INSTANTIATE_TEST_SUITE_P(BothKinds, WindowHints,
                         ::testing::Values(Kind{"orb", orbKind()}, Kind{"tooltip", tooltipKind()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orb

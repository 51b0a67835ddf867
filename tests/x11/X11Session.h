#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <memory>
#include <string>

#include "support/X11TestServer.h"

namespace orb::test {

// One private X server and one QApplication on it for the whole test binary,
// made before the first test and ended (application first) after the last.
class X11Session : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static X11TestServer& server();
    // Runs a command on the test display; its standard output.
    static std::string run(const std::vector<std::string>& argv);
    // Processes events until `done` or about `limitMs` (a guard against a hang).
    static bool spinUntil(const std::function<bool()>& done, int limitMs = 30000);
    // Lets the X server and Qt exchange what is pending (a round trip plus events).
    static void sync();
    // The X window id as xprop and xdotool print it.
    static std::string hex(unsigned long id);
    // The user's pointer and keyboard, as the desktop takes them: xdotool
    // (XTEST) on an X server, the seat's own devices under sway (a virtual
    // pointer, wtype's virtual keyboard) so that its focus follows them.
    static void pointerTo(int x, int y);
    static void click();
    static void press();
    static void release();
    static void type(const std::string& text);
    // A window's place and size as the X server reports them (xwininfo).
    static QRect serverGeometry(unsigned long id);
    // The child of the root that holds a window: a window manager's frame, or itself.
    static unsigned long topLevelOf(unsigned long id);
    // What the screen shows in `r`, in X coordinates.
    static QImage grab(const QRect& r);
};

inline void PrintTo(X11TestServer::WindowManager which, std::ostream* out) { *out << X11TestServer::nameOf(which); }

// Names a test's window-manager parameter: Openbox, I3, Xfwm4, Kwin, Mutter.
inline std::string windowManagerName(const ::testing::TestParamInfo<X11TestServer::WindowManager>& info) {
    return X11TestServer::nameOf(info.param);
}

}  // namespace orb::test

// Where the orb docks on a real X server as the screen changes size and docks
// come and go, with no window manager and under each one the window tests run
// under. Each time, the X window is where the orb says it has put it: its
// frame, and what it logs.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "X11Dock.h"
#include "X11Session.h"
#include "log/CapturingLogSink.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/Screens.h"
#include "support/PrintQtGeometry.h"
#include "windows/OrbWindowController.h"

namespace orb {
namespace {

using test::Dock;
using test::X11Session;
using WM = test::X11TestServer::WindowManager;

// Opaque all over: without a compositor its shape is the whole window, and it shows in a screenshot.
class Opaque final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 255)); }
};

struct ScreenSize {
    int width, height;
    const char* mode;
};

// The sizes users switch between; Xvfb starts at the first and knows only it.
const ScreenSize kFull{1920, 1080, "1920x1080"};
const ScreenSize kSequence[] = {{1600, 900, "1600x900_t"}, {1280, 720, "1280x720_t"}, kFull, {1600, 900, "1600x900_t"}};

void addModes() {
    X11Session::run({"xrandr", "--newmode", "1600x900_t", "118.25", "1600", "1696", "1856", "2112", "900", "903", "908",
                     "934", "-hsync", "+vsync"});
    X11Session::run({"xrandr", "--addmode", "screen", "1600x900_t"});
    X11Session::run({"xrandr", "--newmode", "1280x720_t", "74.50", "1280", "1344", "1472", "1664", "720", "723", "728",
                     "748", "-hsync", "+vsync"});
    X11Session::run({"xrandr", "--addmode", "screen", "1280x720_t"});
}

// The window manager, if one runs, has taken in the screen's size: the next
// change comes once it is done with this one, as when a user changes it.
bool windowManagerCaughtUp(const ScreenSize& size) {
    if (!X11Session::server().windowManagerRunning()) return true;
    const std::string want = std::to_string(size.width) + ", " + std::to_string(size.height);
    return X11Session::spinUntil([&] {
        return X11Session::run({"xprop", "-root", "_NET_DESKTOP_GEOMETRY"}).find(want) != std::string::npos;
    }, 10000);
}

void resizeScreen(const ScreenSize& size) {
    const std::string fb = std::to_string(size.width) + "x" + std::to_string(size.height);
    X11Session::run({"xrandr", "--output", "screen", "--mode", size.mode, "--fb", fb});
    ASSERT_TRUE(X11Session::spinUntil([&] {
        const auto primary = Screens::primary();
        return primary && primary->frame.size == Size{double(size.width), double(size.height)};
    })) << "Qt sees the screen at " << fb << ", not " << Screens::primary()->frame.size.width << "x" << Screens::primary()->frame.size.height << "; "
        << X11Session::run({"xrandr"});
    ASSERT_TRUE(windowManagerCaughtUp(size)) << X11Session::run({"xprop", "-root", "_NET_DESKTOP_GEOMETRY"});
}

// Docked at the vertical middle of the right edge of a visible frame (Qt's global coordinates).
QRect dockedIn(const QRect& visible, int width) {
    return QRect(visible.right() + 1 - width, visible.y() + visible.height() / 2 - 64, width, 128);
}

// No window manager stands for itself; the others are started once for their suite.
template <int Which>
struct Desktop {
    static std::optional<WM> windowManager() {
        if (Which < 0) return std::nullopt;
        return WM(Which);
    }
};
using Bare = Desktop<-1>;
using Openbox = Desktop<int(WM::openbox)>;
using Xfwm4 = Desktop<int(WM::xfwm4)>;
using Kwin = Desktop<int(WM::kwin)>;
using Mutter = Desktop<int(WM::mutter)>;

template <typename D>
class OrbPlacementX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addModes();
        if (const auto wm = D::windowManager()) {
            ASSERT_TRUE(X11Session::server().startWindowManager(*wm));
        }
    }
    static void TearDownTestSuite() {
        if (D::windowManager()) X11Session::server().stopWindowManager();
        // What a window manager leaves on the root is no part of the next desktop.
        X11Session::run({"xprop", "-root", "-remove", "_NET_WORKAREA"});
        X11Session::run({"xprop", "-root", "-remove", "_GTK_WORKAREAS_D0"});
    }
    static std::string desktopName() {
        const auto wm = D::windowManager();
        return wm ? test::X11TestServer::nameOf(*wm) : "None";
    }

    void TearDown() override {
        windowController.reset();
        X11Session::run({"xrandr", "--output", "screen", "--mode", kFull.mode, "--fb", "1920x1080"});
        ASSERT_TRUE(X11Session::spinUntil([] { return Screens::primary()->frame.size.width == kFull.width; }));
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

    // The orb's own frame, in Qt's global coordinates.
    QRect frame() const { return ScreenCoordinates::current().toGlobalRounded(windowController->window()->frame()); }
    // Where the orb last said it docked, in Qt's global coordinates (the log has screen coordinates).
    std::optional<QRect> logged() const {
        const std::vector<std::string> lines = log->messages("window");
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            double x = 0, y = 0;
            if (std::sscanf(line->c_str(), "Positioned at (%lf, %lf)", &x, &y) != 2) continue;
            const Size size = windowController->window()->frame().size;
            return ScreenCoordinates::current().toGlobalRounded(Rect{{x, y}, size});
        }
        return std::nullopt;
    }
    // The X window, the orb's frame and its last word all at `expected`.
    bool docksAt(const QRect& expected) {
        return X11Session::spinUntil(
            [&] { return X11Session::serverGeometry(id()) == expected && frame() == expected && logged() == expected; },
            10000);
    }
    std::string where() {
        std::string out = "the X window at " + testing::PrintToString(X11Session::serverGeometry(id())) +
                          ", the orb's frame " + testing::PrintToString(frame()) + ", logged " +
                          (logged() ? testing::PrintToString(*logged()) : std::string("nothing"));
        for (const std::string& line : log->messages("window")) out += "\n  " + line;
        return out;
    }
    // What the screen shows, kept beside the test's output to be looked at.
    void screenshot(const std::string& step) {
        const auto primary = Screens::primary();
        const QImage image = X11Session::grab(QRect(0, 0, int(primary->frame.size.width), int(primary->frame.size.height)));
        const QString dir = QStringLiteral(ORB_TEST_OUTPUT_DIR) + QStringLiteral("/placement");
        QDir().mkpath(dir);
        image.save(dir + "/" + QString::fromStdString(desktopName() + "-" + step) + ".png");
    }

    ScopedLogCapture log;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<OrbWindowController> windowController;
};

using Desktops = ::testing::Types<Bare, Openbox, Xfwm4, Kwin, Mutter>;
struct DesktopNames {
    template <typename D>
    static std::string GetName(int) {
        const auto wm = D::windowManager();
        return wm ? test::X11TestServer::nameOf(*wm) : "NoWindowManager";
    }
};
TYPED_TEST_SUITE(OrbPlacementX11Test, Desktops, DesktopNames);

// The crescent and a panel, docked at start and again after each change of
// the screen's size, from the screen as it is after the change.
TYPED_TEST(OrbPlacementX11Test, DocksAgainAfterEveryScreenChange) {
    this->make();
    for (const int width : {64, 376}) {
        SCOPED_TRACE(width);
        if (width != 64) this->windowController->setWindowSize(Size{double(width), 128}, false);
        this->windowController->positionOnRightEdge();
        ASSERT_TRUE(this->docksAt(dockedIn(QRect(0, 0, 1920, 1080), width))) << this->where();
        int step = 0;
        for (const ScreenSize& size : kSequence) {
            SCOPED_TRACE(size.mode);
            resizeScreen(size);
            EXPECT_TRUE(this->docksAt(dockedIn(QRect(0, 0, size.width, size.height), width))) << this->where();
            this->screenshot(std::to_string(width) + "-" + std::to_string(++step) + "-" + size.mode);
        }
        resizeScreen(kFull);
    }
}

// A dock that appears, grows past what leaves room for the orb, and goes.
TYPED_TEST(OrbPlacementX11Test, StaysWhollyOnItsMonitorWhateverADockReserves) {
    const bool managed = TypeParam::windowManager().has_value();
    this->make();
    const QRect monitor(0, 0, 1920, 1080);
    ASSERT_TRUE(this->docksAt(dockedIn(monitor, 64))) << this->where();
    auto dock = std::make_unique<Dock>(QRect(1872, 0, 48, 1080), Dock::Partial{0, 48, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0},
                                       managed);
    EXPECT_TRUE(this->docksAt(dockedIn(QRect(0, 0, 1872, 1080), 64))) << this->where();

    // 1900 of 1920 pixels: what is left would not hold the orb.
    dock->setStrut(Dock::Partial{0, 1900, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0});
    ASSERT_TRUE(X11Session::spinUntil([&] {
        const QRect at = X11Session::serverGeometry(this->id());
        return at != dockedIn(QRect(0, 0, 1872, 1080), 64) && at == this->frame() && this->logged() == at;
    }, 10000)) << this->where();
    const QRect at = X11Session::serverGeometry(this->id());
    EXPECT_TRUE(monitor.contains(at)) << this->where();
    this->screenshot("dock-1900");

    dock.reset();
    EXPECT_TRUE(this->docksAt(dockedIn(monitor, 64))) << this->where();
}

// With no window manager the orb reads the docks' struts itself.
class OrbPlacementBareX11Test : public OrbPlacementX11Test<Bare> {};

struct StrutCase {
    const char* what;
    Dock::Partial strut;
};

TEST_F(OrbPlacementBareX11Test, StrutsThatLeaveTooLittleGiveTheWholeMonitorThatWay) {
    const StrutCase cases[] = {
        {"1,900 px on the right", {0, 1900, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}},
        {"1,919 px on the right", {0, 1919, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}},
        {"1,079 px at the top", {0, 0, 1079, 0, 0, 0, 0, 0, 0, 1919, 0, 0}},
        {"1,079 px at the bottom", {0, 0, 0, 1079, 0, 0, 0, 0, 0, 0, 0, 1919}},
        {"959 px on the left and 960 on the right", {959, 960, 0, 0, 0, 1079, 0, 1079, 0, 0, 0, 0}},
    };
    make();
    ASSERT_TRUE(docksAt(dockedIn(QRect(0, 0, 1920, 1080), 64))) << where();
    Dock dock(QRect(0, 0, 1920, 30), Dock::Partial{0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0}, false);
    ASSERT_TRUE(docksAt(dockedIn(QRect(0, 30, 1920, 1050), 64))) << where();
    for (const StrutCase& c : cases) {
        SCOPED_TRACE(c.what);
        dock.setStrut(c.strut);
        EXPECT_TRUE(docksAt(dockedIn(QRect(0, 0, 1920, 1080), 64))) << where();
        // Back to a plain bar between cases, so that each one is a change.
        dock.setStrut(Dock::Partial{0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0});
        ASSERT_TRUE(docksAt(dockedIn(QRect(0, 30, 1920, 1050), 64))) << where();
    }
}

}  // namespace
}  // namespace orb

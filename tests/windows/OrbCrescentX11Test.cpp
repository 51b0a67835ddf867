// The crescent on a real X server: its whole box takes the pointer with and
// without a compositor, and the orb keeps to the screen's right edge under
// window managers, also one that widens small floating windows (i3).
#include "OrbX11Fixture.h"

#include <string>
#include <vector>

#include "X11Widgets.h"
#include "platform/linux/CompositorWatch.h"
#include "platform/linux/PointerAreaWindow.h"

namespace orb {
namespace {

using test::X11Session;
using test::X11TestServer;

using x11test::countBlack;
using x11test::describe;
using x11test::kAway;
using x11test::OrbOnX11;
using x11test::save;

// Every point of a rectangle's edges and a grid inside, `step` apart.
std::vector<QPoint> probes(const QRect& r, int step) {
    std::vector<QPoint> points;
    for (int x = r.left();; x = std::min(x + step, r.right())) {
        for (int y = r.top();; y = std::min(y + step, r.bottom())) {
            points.emplace_back(x, y);
            if (y == r.bottom()) break;
        }
        if (x == r.right()) break;
    }
    return points;
}

// The window docked at (1856, 476), 64 × 128. The crescent's 43 × 108 frame
// lies against its right edge, centred: the box at rest is the right 30 × 76,
// while hovering the whole frame.
const QRect kWindow(1856, 476, 64, 128);
const QRect kBoxAtRest(1856 + 64 - 30, 476 + (128 - 76) / 2, 30, 76);
const QRect kBoxHovering(1856 + 64 - 43, 476 + (128 - 108) / 2, 43, 108);

class CrescentHitArea : public OrbOnX11, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (composited()) {
            ASSERT_TRUE(X11Session::server().startCompositor());
            ASSERT_TRUE(X11Session::spinUntil([] { return CompositorWatch::shared().isActive(); }));
        } else {
            ASSERT_FALSE(CompositorWatch::shared().isActive());
        }
        pointer(kAway, false);
        // White under the orb: the root itself. A window of this process below
        // would share Qt's one record of the widget under the pointer, which
        // the orb's own windows never do.
        X11Session::run({"xsetroot", "-solid", "white"});
        make();
        ASSERT_TRUE(serverGeometryBecomes(kWindow));
        ASSERT_NE(crescent(), nullptr);
        ASSERT_EQ(window()->isCompositedTranslucency(), composited());
    }
    void TearDown() override {
        OrbOnX11::TearDown();
        X11Session::run({"xsetroot", "-def"});
    }
    bool composited() const { return GetParam(); }
    const char* setUp() const { return composited() ? "with xcompmgr" : "without a compositor"; }

    // Without a compositor the invisible window stands exactly over the box;
    // with one there is none.
    void expectPointerWindowOver(const QRect& box) {
        const PointerAreaWindow* w = window()->pointerAreaWindow();
        ASSERT_NE(w, nullptr);
        if (composited()) {
            EXPECT_FALSE(w->isMapped()) << "nothing changes where a compositor runs";
            return;
        }
        EXPECT_TRUE(w->isMapped());
        EXPECT_EQ(w->nativeGeometry(), box);
        EXPECT_EQ(X11Session::serverGeometry(w->nativeId()), box) << "as the server has it";
    }
};

TEST_P(CrescentHitArea, EveryPointOfTheBoxAtRestStartsTheHover) {
    expectPointerWindowOver(kBoxAtRest);
    for (const QPoint& p : probes(kBoxAtRest, 6)) {
        park();
        ASSERT_FALSE(crescent()->isHovering());
        pointer(p);
        EXPECT_TRUE(crescent()->isHovering()) << setUp() << ": at rest, " << describe(p) << " is in the box";
    }
    // Just beyond the box (inside the larger one of the hover): nothing.
    for (const QPoint& p : {QPoint(kBoxAtRest.left() - 1, 540), QPoint(kBoxAtRest.left() - 10, 540),
                            QPoint(1900, kBoxAtRest.top() - 1), QPoint(1900, kBoxAtRest.bottom() + 1),
                            QPoint(kBoxHovering.left(), kBoxHovering.top())}) {
        park();
        pointer(p, composited());
        EXPECT_FALSE(crescent()->isHovering()) << setUp() << ": at rest, " << describe(p) << " is outside the box";
    }
    EXPECT_EQ(state(), OrbState::crescentIdle) << "hovering tells the controller nothing";
}

TEST_P(CrescentHitArea, WhileHoveringEveryPointOfTheLargerBoxKeepsItAndLeavingEndsIt) {
    pointer(QPoint(1905, 540));
    ASSERT_TRUE(crescent()->isHovering());
    settle();
    ASSERT_EQ(crescent()->boxRect(), QRectF(0, 0, 43, 108));
    expectPointerWindowOver(kBoxHovering);
    for (const QPoint& p : probes(kBoxHovering, 4)) {
        pointer(p);
        EXPECT_TRUE(crescent()->isHovering()) << setUp() << ": hovering, " << describe(p) << " is in the box";
    }
    for (const QPoint& p : {QPoint(kBoxHovering.left() - 1, 540), QPoint(1900, kBoxHovering.top() - 1),
                            QPoint(1900, kBoxHovering.bottom() + 1)}) {
        pointer(QPoint(1905, 540));
        settle();
        ASSERT_TRUE(crescent()->isHovering());
        pointer(p, composited() && kWindow.contains(p));
        EXPECT_FALSE(crescent()->isHovering()) << setUp() << ": " << describe(p) << " is outside the box";
    }
    settle();
    expectPointerWindowOver(kBoxAtRest);
}

TEST_P(CrescentHitArea, AClickInTheClearStripReportsThePrimaryAction) {
    // Beside the box nothing reacts.
    pointer(QPoint(kBoxAtRest.left() - 3, 540), composited());
    X11Session::run({"xdotool", "click", "1"});
    barrier.pass();
    EXPECT_EQ(state(), OrbState::crescentIdle) << setUp() << ": beside the box nothing reacts";

    pointer(QPoint(kBoxAtRest.left() + 2, 540));
    X11Session::run({"xdotool", "click", "1"});
    EXPECT_TRUE(X11Session::spinUntil([&] { return state() == OrbState::expandedReady; }))
        << setUp() << ": " << rawValue(state());
}

TEST_P(CrescentHitArea, ADragFromTheClearStripMovesTheWindowVerticallyOnly) {
    pointer(QPoint(kBoxAtRest.left() + 2, 540));
    X11Session::run({"xdotool", "mousedown", "1"});
    pointer(QPoint(kBoxAtRest.left() + 2, 520));
    pointer(QPoint(kBoxAtRest.left() - 40, 440));  // 100 up, 42 left of the press
    X11Session::run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(serverGeometryBecomes(kWindow.translated(0, -100)))
        << setUp() << ": at " << X11Session::run({"xwininfo", "-id", X11Session::hex(id())});
    X11Session::sync();
    EXPECT_EQ(state(), OrbState::crescentIdle) << "the release that ends a drag is no click";
    EXPECT_FALSE(window()->isDragging());
    // The pointer left the box during the drag; back in the moved box it hovers again.
    park();
    expectPointerWindowOver(kBoxAtRest.translated(0, -100));
    pointer(QPoint(kBoxAtRest.left() + 2, 440));
    EXPECT_TRUE(crescent()->isHovering()) << setUp();
}

TEST_P(CrescentHitArea, NoBlackPixelAtRestOrHovering) {
    const std::string name = composited() ? "crescent-x11-xcompmgr" : "crescent-x11-plain";
    const QRect around = kWindow.adjusted(-16, -8, 0, 8);
    // The desktop shows wherever the orb is clear: the strip and beyond.
    const QColor desktop = X11Session::grab(QRect(1700, 540, 1, 1)).pixelColor(0, 0);
    const auto expectClear = [&](const QPoint& p, const char* what) {
        EXPECT_TRUE(X11Session::spinUntil([&] { return X11Session::grab(QRect(p, QSize(1, 1))).pixelColor(0, 0) == desktop; }))
            << setUp() << ": " << what << " shows " << X11Session::grab(QRect(p, QSize(1, 1))).pixelColor(0, 0).name().toStdString()
            << ", the desktop " << desktop.name().toStdString();
    };
    expectClear(QPoint(kBoxAtRest.left() + 2, 540), "the strip at rest");
    const QImage rest = X11Session::grab(around);
    save(rest, name + "-rest");
    EXPECT_EQ(countBlack(rest), 0) << setUp() << ", at rest";

    pointer(QPoint(1905, 540));
    settle();
    ASSERT_TRUE(crescent()->isHovering());
    expectClear(QPoint(kBoxHovering.left() + 2, 540), "the strip while hovering");
    const QImage hover = X11Session::grab(around);
    save(hover, name + "-hover");
    EXPECT_EQ(countBlack(hover), 0) << setUp() << ", hovering";
    // The tip is painted: purple while hovering, not the desktop.
    EXPECT_NE(hover.pixelColor(around.width() - 3, 540 - around.top()), desktop);
}

INSTANTIATE_TEST_SUITE_P(X11, CrescentHitArea, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

// Under each window manager the orb stands exactly where and at the size it
// asks for (unmanaged: i3 would widen a managed one to 75), its content flush right.
class OrbUnderWindowManager : public OrbOnX11, public ::testing::WithParamInterface<X11TestServer::WindowManager> {
protected:
    bool placedAt(int x, int y, int width, int height) { return serverGeometryBecomes(QRect(x, y, width, height)); }
    std::string where() { return X11Session::run({"xwininfo", "-id", X11Session::hex(id())}); }
};

TEST_P(OrbUnderWindowManager, TheOrbStaysFlushWithTheRightEdgeThroughResizesAndDrags) {
    ASSERT_TRUE(X11Session::server().startWindowManager(GetParam()));
    pointer(kAway, false);
    make();
    ASSERT_TRUE(placedAt(1856, 476, 64, 128)) << where();
    settle();
    const QRect g = X11Session::serverGeometry(id());
    // The crescent's tip is on the screen, at its right edge.
    // A compositing window manager (mutter) shows it once it has drawn a frame of its own.
    QImage shot;
    X11Session::spinUntil([&] {
        shot = X11Session::grab(QRect(g.right() - 79, g.top(), 80, g.height()));
        const QColor tip = shot.pixelColor(shot.width() - 3, 64);
        return tip != QColor(Qt::black) && tip != shot.pixelColor(5, 64);
    }, 10000);
    save(shot, std::string("crescent-") + X11TestServer::nameOf(GetParam()));
    EXPECT_NE(shot.pixelColor(shot.width() - 3, 64), QColor(Qt::black)) << "the tip shows";
    EXPECT_NE(shot.pixelColor(shot.width() - 3, 64), shot.pixelColor(5, 64)) << "the tip differs from the desktop";
    ASSERT_NE(crescent(), nullptr);
    EXPECT_EQ(crescent()->mapTo(window(), QPoint(0, 0)), QPoint(64 - 43, 10)) << "flush right";

    windowController->setWindowSize(Size{376, 128}, false);
    EXPECT_TRUE(placedAt(1544, 476, 376, 128)) << where();
    windowController->setWindowSize(Size{64, 128}, false);
    EXPECT_TRUE(placedAt(1856, 476, 64, 128)) << where();

    // A drag from the tip moves the window up, never sideways.
    pointer(QPoint(1915, 540));
    X11Session::run({"xdotool", "mousedown", "1"});
    pointer(QPoint(1915, 520));
    pointer(QPoint(1915, 480));
    X11Session::run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(serverGeometryBecomes(QRect(1856, 416, 64, 128))) << where();
}

INSTANTIATE_TEST_SUITE_P(X11, OrbUnderWindowManager,
                         ::testing::Values(X11TestServer::WindowManager::openbox, X11TestServer::WindowManager::i3,
                                           X11TestServer::WindowManager::xfwm4, X11TestServer::WindowManager::kwin,
                                           X11TestServer::WindowManager::mutter),
                         test::windowManagerName);

}  // namespace
}  // namespace orb

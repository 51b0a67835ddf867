// The orb at more than one X pixel per point (the ratio is the test's
// QT_SCALE_FACTOR), without a compositor: each window is shaped to exactly
// the pixels its views paint, so none of the clear ones shows black, and the
// crescent's whole box takes the pointer.
#include "OrbX11Fixture.h"

#include <cmath>
#include <string>

#include "platform/linux/CompositorWatch.h"
#include "platform/linux/PointerAreaWindow.h"

namespace orb {
namespace {

using test::X11Session;
using x11test::countBlack;
using x11test::describe;
using x11test::grabPixels;
using x11test::kAway;
using x11test::OrbOnX11;
using x11test::save;

// Not black: black on the screen can only be a clear pixel inside a shape.
const QColor kDesktop(0x3c, 0x8a, 0x5a);

class Density : public OrbOnX11 {
protected:
    void SetUp() override {
        ASSERT_FALSE(CompositorWatch::shared().isActive());
        ASSERT_GT(ratio(), 1.0) << "QT_SCALE_FACTOR sets the ratio of this test";
        X11Session::run({"xsetroot", "-solid", kDesktop.name().toStdString()});
        pointer(kAway, false);
        make();
    }
    void TearDown() override {
        OrbOnX11::TearDown();
        X11Session::run({"xsetroot", "-def"});
    }

    static double ratio() { return qApp->devicePixelRatio(); }
    std::string named(const char* what) const {
        std::string name = "density-";  // appended: GCC 12 warns falsely on "literal" + string
        return name.append(std::to_string(int(std::lround(ratio() * 10)))).append("-").append(what);
    }
    // A point of the orb window (in points, from its top-left) in X pixels.
    QPoint inWindow(double x, double y) const {
        const QRect g = X11Session::serverGeometry(id());
        return QPoint(g.x() + int(std::floor(x * ratio())), g.y() + int(std::floor(y * ratio())));
    }
    // The black pixels of a window's rectangle on the screen, once its views
    // show (`painted`, in X pixels, is not the desktop any more).
    int blackIn(const FloatingWindow& w, QPoint painted, const char* what) {
        EXPECT_TRUE(X11Session::spinUntil([&] {
            return w.shape() && !w.shape()->isEmpty() && grabPixels(QRect(painted, QSize(1, 1))).pixelColor(0, 0) != kDesktop;
        })) << what << ": nothing painted at " << describe(painted);
        X11Session::sync();
        const QImage shot = grabPixels(X11Session::serverGeometry(w.nativeWindowId()));
        save(shot, named(what));
        return countBlack(shot);
    }
};

TEST_F(Density, NoClearPixelOfTheOrbOrItsTooltipShowsBlack) {
    // The crescent under the pointer.
    pointer(inWindow(60, 64));
    settle();
    ASSERT_TRUE(crescent() && crescent()->isHovering());
    EXPECT_EQ(blackIn(*window(), inWindow(60, 64), "crescent-hover"), 0) << "ratio " << ratio();
    park();

    // The expanded orb, and the tooltip of its button under the pointer.
    update(OrbState::expandedReady);
    EXPECT_EQ(blackIn(*window(), inWindow(32, 20), "expanded"), 0) << "ratio " << ratio();
    pointer(inWindow(32, 64));
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip() && tooltip()->isVisible(); }));
    const QRect tip = X11Session::serverGeometry(tooltip()->nativeWindowId());
    EXPECT_EQ(blackIn(*tooltip(), tip.topLeft() + QPoint(int(3 * ratio()), tip.height() / 2), "tooltip"), 0)
        << "ratio " << ratio();
    pointer(kAway, false);

    // A panel: its rounded corners at the left.
    update(OrbState::panelNobodyCapturing, [](IPCStateUpdate& u) { u.title = "Nobody is capturing"; });
    ASSERT_EQ(X11Session::serverGeometry(id()).width(), int(std::lround(376 * ratio())));
    EXPECT_EQ(blackIn(*window(), inWindow(40, 64), "panel"), 0) << "ratio " << ratio();
}

TEST_F(Density, TheCrescentsWholeBoxTakesThePointer) {
    // At rest the box is the window's right 30 × 76 points, centred: in X
    // pixels from its first to its last painted pixel, cut by the window.
    const QRect g = X11Session::serverGeometry(id());
    const QRect box(QPoint(g.x() + int(std::floor(34 * ratio())), g.y() + int(std::floor(26 * ratio()))),
                    QPoint(g.right(), g.y() + int(std::ceil(102 * ratio())) - 1));
    const PointerAreaWindow* area = window()->pointerAreaWindow();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->isMapped());
    EXPECT_EQ(X11Session::serverGeometry(area->nativeId()), box) << "ratio " << ratio();
    for (const QPoint& p : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight(), box.center()}) {
        park();
        pointer(p);
        EXPECT_TRUE(crescent()->isHovering()) << "ratio " << ratio() << ": " << describe(p) << " is in the box";
    }
    for (const QPoint& p : {box.topLeft() - QPoint(1, 0), box.topLeft() - QPoint(0, 1), box.bottomLeft() + QPoint(0, 1)}) {
        park();
        pointer(p, false);
        EXPECT_FALSE(crescent()->isHovering()) << "ratio " << ratio() << ": " << describe(p) << " is outside";
    }
}

}  // namespace
}  // namespace orb

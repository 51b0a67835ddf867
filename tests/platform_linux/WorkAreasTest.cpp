/*
 * Tests how the usable rectangle of each monitor follows from what the desktop reserves: dock and
 * panel struts, per-monitor work areas and one work area for the whole root. visibleFrames maps
 * monitors and a WorkAreaSources to one rectangle each. It can widen any direction too small for a
 * given window back to the monitor's full extent. DockStruts tracks which struts count as windows
 * are made, framed, mapped and removed. nativeGeometry and toGlobal convert between device pixels
 * and Qt's scaled coordinates.
 */
#include "platform/linux/WorkAreas.h"

#include <gtest/gtest.h>

#include "support/PrintQtGeometry.h"

namespace orb {
namespace {

// Docks and panels, as they set their struts.
Strut right(std::uint32_t thickness, std::uint32_t startY, std::uint32_t endY) {
    // The twelve values follow the _NET_WM_STRUT_PARTIAL order: thicknesses left, right, top and
    // bottom, then each edge's span start and end in that same order, in root coordinates.
    return Strut{{0, thickness, 0, 0, 0, 0, startY, endY, 0, 0, 0, 0}};
}
Strut left(std::uint32_t thickness, std::uint32_t startY, std::uint32_t endY) {
    return Strut{{thickness, 0, 0, 0, startY, endY, 0, 0, 0, 0, 0, 0}};
}
Strut top(std::uint32_t thickness, std::uint32_t startX, std::uint32_t endX) {
    return Strut{{0, 0, thickness, 0, 0, 0, 0, 0, startX, endX, 0, 0}};
}
Strut bottom(std::uint32_t thickness, std::uint32_t startX, std::uint32_t endX) {
    return Strut{{0, 0, 0, thickness, 0, 0, 0, 0, 0, 0, startX, endX}};
}

// Struts count from the edges of this 3840×1080 root, not from a monitor's, so a right strut
// reaches only the right monitor unless it is thicker than 1920.
const QSize kWide(3840, 1080);
const QRect kLeftHalf(0, 0, 1920, 1080), kRightHalf(1920, 0, 1920, 1080);

// sources holds, in order, the root size, the struts, the per-monitor work areas and the single
// root work area. An empty list or rectangle supplies nothing.
struct Case {
    const char* what;
    std::vector<QRect> monitors;
    WorkAreaSources sources;
    std::vector<QRect> expected;
};

// Per-monitor work areas win, each matched to the monitor it overlaps. Otherwise, with one
// monitor, a _NET_WORKAREA lying on it is used; failing both, the struts decide. Take a 48 px dock
// on the right and a 30 px bar on top of the 3840 root. The right monitor then ends at 3840 − 48 =
// 3792, width 1872, and both monitors lose 30 rows, leaving height 1050.
const Case kCases[] = {
    {"nothing declared: the whole monitors", {kLeftHalf, kRightHalf}, {kWide, {}, {}, {}}, {kLeftHalf, kRightHalf}},
    {"a dock at the root's right edge and a bar along the whole top",
     {kLeftHalf, kRightHalf},
     {kWide, {right(48, 0, 1079), top(30, 0, 3839)}, {}, QRect(0, 30, 3792, 1050)},
     {QRect(0, 30, 1920, 1050), QRect(1920, 30, 1872, 1050)}},
    {"the same as whole-edge struts",
     {kLeftHalf, kRightHalf},
     {kWide, {Strut::wholeEdges({0, 48, 0, 0}, kWide), Strut::wholeEdges({0, 0, 30, 0}, kWide)}, {}, {}},
     {QRect(0, 30, 1920, 1050), QRect(1920, 30, 1872, 1050)}},
    {"a bar on the left monitor's top leaves the right one whole",
     {kLeftHalf, kRightHalf},
     {kWide, {top(30, 0, 1919)}, {}, {}},
     {QRect(0, 30, 1920, 1050), kRightHalf}},
    {"a dock beside the right monitor's lower half only",
     {kLeftHalf, kRightHalf},
     {kWide, {right(60, 540, 1079)}, {}, {}},
     {kLeftHalf, QRect(1920, 0, 1860, 1080)}},
    {"struts on every edge of one monitor, the biggest of each side",
     {QRect(0, 0, 1920, 1080)},
     {QSize(1920, 1080), {left(40, 0, 1079), right(10, 0, 99), right(20, 500, 600), top(25, 0, 1919),
                          bottom(50, 100, 200)},
      {}, {}},
     {QRect(40, 25, 1860, 1005)}},
    {"a panel on the left monitor's inner edge reserves past the right one, which only loses the bar",
     {kLeftHalf, kRightHalf},
     {kWide, {right(1968, 0, 1079), top(30, 0, 3839)}, {}, {}},
     {QRect(0, 30, 1872, 1050), QRect(1920, 30, 1920, 1050)}},
    {"a bottom panel of the upper monitor in a column reserves through the lower one",
     {QRect(0, 0, 1920, 1080), QRect(0, 1080, 1920, 1080)},
     {QSize(1920, 2160), {bottom(1120, 0, 1919)}, {}, {}},
     {QRect(0, 0, 1920, 1040), QRect(0, 1080, 1920, 1080)}},
    {"one monitor: _NET_WORKAREA, the window manager's own answer",
     {QRect(0, 0, 1920, 1080)},
     {QSize(1920, 1080), {right(48, 0, 1079)}, {}, QRect(0, 30, 1872, 1050)},
     {QRect(0, 30, 1872, 1050)}},
    {"one monitor, _NET_WORKAREA alone (no listed windows)",
     {QRect(0, 0, 1920, 1080)},
     {QSize(1920, 1080), {}, {}, QRect(0, 0, 1820, 1050)},
     {QRect(0, 0, 1820, 1050)}},
    {"one monitor and a work area beside it: the struts",
     {QRect(0, 0, 1920, 1080)},
     {QSize(1920, 1080), {top(30, 0, 1919)}, {}, QRect(2000, 0, 100, 100)},
     {QRect(0, 30, 1920, 1050)}},
    {"two monitors: one rectangle for the whole root is no monitor's",
     {kLeftHalf, kRightHalf},
     {kWide, {}, {}, QRect(0, 30, 3792, 1050)},
     {kLeftHalf, kRightHalf}},
    {"per-monitor work areas win, matched by overlap whatever their order",
     {kLeftHalf, kRightHalf},
     {kWide, {top(30, 0, 3839)}, {QRect(1920, 0, 1800, 1080), QRect(0, 40, 1920, 1040)}, QRect(0, 0, 3840, 1080)},
     {QRect(0, 40, 1920, 1040), QRect(1920, 0, 1800, 1080)}},
    {"a work area that reaches a little into the next monitor is still its own monitor's",
     {kLeftHalf, kRightHalf},
     {kWide, {}, {QRect(0, 30, 1930, 1050), QRect(1920, 30, 1872, 1050)}, {}},
     {QRect(0, 30, 1920, 1050), QRect(1920, 30, 1872, 1050)}},
    {"a monitor missing from the work areas falls back to the struts",
     {kLeftHalf, kRightHalf},
     {kWide, {right(48, 0, 1079)}, {QRect(0, 40, 1920, 1040)}, {}},
     {QRect(0, 40, 1920, 1040), QRect(1920, 0, 1872, 1080)}},
    {"nonsense struts are left out: thicker than the root, an empty span, taking everything",
     {kLeftHalf, kRightHalf},
     {kWide, {right(5000, 0, 1079), top(30, 900, 100), left(3840, 0, 1079), bottom(0xffffffffu, 0, 3839)}, {}, {}},
     {kLeftHalf, kRightHalf}},
    {"struts that meet leave the monitor whole rather than nothing",
     {QRect(0, 0, 1920, 1080)},
     {QSize(1920, 1080), {left(1000, 0, 1079), right(1000, 0, 1079)}, {}, {}},
     {QRect(0, 0, 1920, 1080)}},
};

// Each side takes the thickest strut whose span crosses the monitor. One monitor with left 40,
// rights of 10 and 20, top 25 and bottom 50 keeps 1920 − 40 − 20 = 1860 by 1080 − 25 − 50 = 1005.
// A direction left with nothing falls back to the whole monitor, as when a 1968 px right strut
// covers the right monitor, which still loses the top bar. Struts thicker than the root, with an
// end before the start, or taking all of it are dropped.
TEST(WorkAreas, EachMonitorLosesWhatTheDesktopReservesOnIt) {
    for (const Case& c : kCases) EXPECT_EQ(visibleFrames(c.monitors, c.sources), c.expected) << c.what;
}

// What docks and work areas leave must hold the largest window (here 376 x 128);
// across a direction in which it does not, the frame is the whole monitor.
const QSize kLeast(376, 128);
const QRect kMonitor(0, 0, 1920, 1080);

struct FitCase {
    const char* what;
    std::vector<QRect> monitors;
    WorkAreaSources sources;
    std::vector<QRect> expected;
};

// The frame must hold kLeast in each direction separately. A right strut of 1544 leaves 1920 −
// 1544 = 376, exactly the width, and is kept. At 1545 it leaves 375, so the width reverts to the
// monitor's while a top bar still counts.
const FitCase kFitCases[] = {
    {"1900 px on the right", {kMonitor}, {QSize(1920, 1080), {right(1900, 0, 1079)}, {}, {}}, {kMonitor}},
    {"1919 px on the right", {kMonitor}, {QSize(1920, 1080), {right(1919, 0, 1079)}, {}, {}}, {kMonitor}},
    {"1079 px at the top", {kMonitor}, {QSize(1920, 1080), {top(1079, 0, 1919)}, {}, {}}, {kMonitor}},
    {"1079 px at the bottom", {kMonitor}, {QSize(1920, 1080), {bottom(1079, 0, 1919)}, {}, {}}, {kMonitor}},
    {"959 px on the left and 960 on the right",
     {kMonitor},
     {QSize(1920, 1080), {left(959, 0, 1079), right(960, 0, 1079)}, {}, {}},
     {kMonitor}},
    {"left and right struts that overlap, beside a top bar that still counts",
     {kMonitor},
     {QSize(1920, 1080), {left(1000, 0, 1079), right(1000, 0, 1079), top(30, 0, 1919)}, {}, {}},
     {QRect(0, 30, 1920, 1050)}},
    {"a top bar and 1900 px on the right: only the width falls back",
     {kMonitor},
     {QSize(1920, 1080), {right(1900, 0, 1079), top(30, 0, 1919)}, {}, {}},
     {QRect(0, 30, 1920, 1050)}},
    {"exactly the window's width left", {kMonitor}, {QSize(1920, 1080), {right(1544, 0, 1079)}, {}, {}},
     {QRect(0, 0, 376, 1080)}},
    {"one pixel less", {kMonitor}, {QSize(1920, 1080), {right(1545, 0, 1079)}, {}, {}}, {kMonitor}},
    {"exactly the window's height left", {kMonitor}, {QSize(1920, 1080), {bottom(952, 0, 1919)}, {}, {}},
     {QRect(0, 0, 1920, 128)}},
    {"_NET_WORKAREA of 0, 0, 1, 1080", {kMonitor}, {QSize(1920, 1080), {}, {}, QRect(0, 0, 1, 1080)}, {kMonitor}},
    {"_GTK_WORKAREAS of 0, 0, 1, 1", {kMonitor}, {QSize(1920, 1080), {}, {QRect(0, 0, 1, 1)}, {}}, {kMonitor}},
    {"a work area that only touches the monitor's corner",
     {kLeftHalf, kRightHalf},
     {kWide, {}, {QRect(1919, 1079, 2, 1), QRect(1920, 40, 1920, 1040)}, {}},
     {kLeftHalf, QRect(1920, 40, 1920, 1040)}},
    {"two monitors: a panel that leaves the right one too narrow, the left one whole",
     {kLeftHalf, kRightHalf},
     {kWide, {right(1800, 0, 1079), top(30, 0, 3839)}, {}, {}},
     {QRect(0, 30, 1920, 1050), QRect(1920, 30, 1920, 1050)}},
};

TEST(WorkAreas, AVisibleFrameTooSmallForTheWindowIsTheMonitorThatWay) {
    for (const FitCase& c : kFitCases) EXPECT_EQ(visibleFrames(c.monitors, c.sources, kLeast), c.expected) << c.what;
    // Without a window to hold, only what is empty falls back.
    EXPECT_EQ(visibleFrames({kMonitor}, {QSize(1920, 1080), {right(1900, 0, 1079)}, {}, {}}),
              std::vector<QRect>{QRect(0, 0, 20, 1080)});
}

// wholeEdges spreads four thicknesses over every span of the root. Spans run 0 to 1079 along the
// sides and 0 to 3839 along top and bottom, that is, height − 1 and width − 1.
TEST(WorkAreas, AWholeEdgeStrutSpansTheRoot) {
    EXPECT_EQ(Strut::wholeEdges({1, 2, 3, 4}, QSize(3840, 1080)),
              (Strut{{1, 2, 3, 4, 0, 1079, 0, 1079, 0, 3839, 0, 3839}}));
}

// The raw values a window would set, in the form setStrut takes them.
std::vector<std::uint32_t> values(const Strut& s) { return {s.values.begin(), s.values.end()}; }

// The windows of a desktop as the X server tells them, step by step, and the
// struts that count after each step.
TEST(WorkAreas, UnlistedDocksCountWhileMappedWithTheirFrameAndEachWindowOnce) {
    const QSize root(1920, 1080);
    const Strut panel = right(48, 0, 1079), overlay = top(30, 0, 1919), bar = bottom(19, 0, 1919);
    enum : std::uint32_t { kPanel = 1, kOverlay = 2, kBarFrame = 5, kBar = 6, kClientFrame = 7 };
    DockStruts docks;
    // A window in the list counts whether mapped or not, as soon as its strut is known.
    docks.setListed({kPanel});
    docks.setStrut(kPanel, values(panel));
    EXPECT_EQ(docks.struts(root), std::vector<Strut>{panel}) << "a listed dock counts, mapped or not";

    // An unlisted window counts only once it is recorded as the root's child and mapped.
    docks.addTopLevel(kOverlay);
    docks.setStrut(kOverlay, values(overlay));
    EXPECT_EQ(docks.struts(root), std::vector<Strut>{panel}) << "an unlisted child of the root, not yet mapped";
    docks.setMapped(kOverlay, true);
    EXPECT_EQ(docks.struts(root), (std::vector<Strut>{panel, overlay})) << "mapped";

    // i3bar: made on the root, put into a frame of the window manager, mapped there, then the frame.
    docks.addTopLevel(kBarFrame);
    docks.addTopLevel(kBar);
    docks.setStrut(kBar, values(bar));
    // addFramed records the frame holding a window. A framed window counts only while it and its
    // frame are both mapped. The frame's override-redirect flag does not stop it, unlike the
    // window's own.
    docks.addFramed(kBar, kBarFrame);
    docks.setMapped(kBar, true);
    EXPECT_EQ(docks.struts(root), (std::vector<Strut>{panel, overlay})) << "its frame is not mapped yet";
    docks.setMapped(kBarFrame, true);
    EXPECT_EQ(docks.struts(root), (std::vector<Strut>{panel, overlay, bar})) << "the frame mapped";

    // The listed dock is held in a frame of its own as well: still counted once.
    docks.addTopLevel(kClientFrame);
    docks.addFramed(kPanel, kClientFrame);
    docks.setMapped(kPanel, true);
    docks.setMapped(kClientFrame, true);
    EXPECT_EQ(docks.struts(root), (std::vector<Strut>{panel, overlay, bar})) << "listed and framed";
    docks.setListed({});
    EXPECT_EQ(docks.struts(root), (std::vector<Strut>{panel, overlay, bar})) << "no longer listed, mapped in its frame";
    docks.setMapped(kClientFrame, false);
    EXPECT_EQ(docks.struts(root), (std::vector<Strut>{overlay, bar})) << "no longer listed, its frame unmapped";

    docks.setMapped(kOverlay, false);
    EXPECT_EQ(docks.struts(root), std::vector<Strut>{bar}) << "an unmapped dock reserves nothing";
    docks.setOverrideRedirect(kOverlay, true);
    docks.setMapped(kOverlay, true);
    EXPECT_EQ(docks.struts(root), std::vector<Strut>{bar}) << "nor does an override-redirect window (a hidden bar shown)";
    docks.setOverrideRedirect(kBarFrame, true);
    EXPECT_EQ(docks.struts(root), std::vector<Strut>{bar}) << "a frame may be override-redirect itself";
    // Removing a frame forgets the windows it held together with their struts, and isHeld then
    // reports false for them.
    docks.remove(kBarFrame);
    EXPECT_TRUE(docks.struts(root).empty()) << "a destroyed frame takes what it held";
    EXPECT_FALSE(docks.isHeld(kBar));
    docks.addTopLevel(kBar);
    docks.setMapped(kBar, true);
    EXPECT_TRUE(docks.struts(root).empty()) << "a window made again under an old id has no strut yet";

    // Back on the root (its window manager gone), in the whole-edge form.
    docks.addTopLevel(kPanel);
    // The four-value form is accepted too and comes back expanded for the root size given to
    // struts().
    docks.setStrut(kPanel, {0, 48, 0, 0});
    EXPECT_EQ(docks.struts(root), std::vector<Strut>{Strut::wholeEdges({0, 48, 0, 0}, root)}) << "mapped on the root";
    // 42 was never recorded by setListed or addTopLevel, so its strut is dropped and only the
    // panel's remains.
    docks.setStrut(42, values(overlay));
    EXPECT_EQ(docks.struts(root).size(), 1u) << "a window never told is not kept";
}

// Qt keeps a screen's top-left in device pixels and divides its size by the ratio.
struct PointsCase {
    const char* what;
    QRect geometry;  // Qt's
    double ratio;
    QRect visible;  // device pixels
    QRectF expected;
};

// toGlobal keeps the monitor's top-left as Qt has it and divides the offset from it, and the size,
// by the ratio. At 2, the visible y 30 and height 1050 become 15 and 525; at 1.5, the width 1872
// becomes 1248. Edges that match the monitor's map to Qt's exactly, so 1366 / 1.25 = 1092.8 still
// ends at 1093.
const PointsCase kPointsCases[] = {
    {"one pixel per point", {1920, 0, 1920, 1080}, 1, {1920, 30, 1872, 1050}, {1920, 30, 1872, 1050}},
    {"two: the right monitor of a 3840 root", {1920, 0, 960, 540}, 2, {1920, 30, 1872, 1050}, {1920, 15, 936, 525}},
    {"two: the left monitor", {0, 0, 960, 540}, 2, {0, 30, 1920, 1050}, {0, 15, 960, 525}},
    {"one and a half", {0, 0, 1280, 720}, 1.5, {0, 30, 1872, 1050}, {0, 20, 1248, 700}},
    {"untouched edges stay the screen's exactly", {0, 0, 1093, 614}, 1.25, {0, 0, 1366, 768}, {0, 0, 1093, 614}},
};

TEST(WorkAreas, DevicePixelsBecomeQtCoordinates) {
    for (const PointsCase& c : kPointsCases) {
        const QRect monitor = nativeGeometry(c.geometry, c.ratio);
        EXPECT_EQ(toGlobal(c.visible, monitor, c.geometry, c.ratio), c.expected) << c.what;
    }
    // nativeGeometry keeps the top-left and scales only the size, so 960×540 at ratio 2 becomes
    // 1920×1080 at 1920,0.
    EXPECT_EQ(nativeGeometry(QRect(1920, 0, 960, 540), 2), QRect(1920, 0, 1920, 1080));
}

}  // namespace
}  // namespace orb

/*
 * Tests for OrbWindow on its own, with a RecordingView inside an OrbHostingView on one fake 800 x
 * 600 screen. A left-button drag passes events to the views until the vertical travel from the
 * press reaches 5. From then on it moves the window vertically by the pointer's travel, clamped to
 * the visible frame, and the views get no more events from that drag. The tests also check that
 * right-button presses and wheel events pass through unchanged, the window's flags, how the
 * content is sized, and which view gets hover events after a drag.
 */
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QWheelEvent>

#include "windows/OrbHostingView.h"
#include "windows/OrbWindow.h"

namespace orb {
namespace {

using windowtest::Pointer;
using windowtest::RecordingView;
using windowtest::TestScreens;
using Events = std::vector<std::string>;

// The orb (64 x 128) at the right edge of an 800 x 600 visible frame, centred.
constexpr Rect kDragScreenVisible{{0, 0}, {800, 600}};
// x = 800 - 64 = 736 and y = (600 - 128) / 2 = 236.
constexpr Rect kDocked{{736, 236}, {64, 128}};
// The window's centre: (736 + 32, 236 + 64).
constexpr Point kGrab{768, 300};  // the window's centre, on screen

class OrbWindowDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowtest::application();
        screens.screens = {TestScreens::screen(kDragScreenVisible)};
        window = std::make_unique<OrbWindow>(screens.source());
        view = new RecordingView;
        window->setContentView(new OrbHostingView(view));
        window->setFrame(kDocked, false);
        window->orderFrontRegardless();
        QApplication::processEvents();
        pointer = std::make_unique<Pointer>(window->windowHandle());
    }

    Point windowOrigin() const { return window->frame().origin; }

    TestScreens screens;
    std::unique_ptr<OrbWindow> window;
    RecordingView* view = nullptr;
    std::unique_ptr<Pointer> pointer;
};

// Each case is a press at kGrab followed by moves to the listed offsets. Travel under 5 passes
// each move and the release to the view. At 5, the drag takes over, so only the press reaches the
// view. After a drag has started, even travel back inside 5 keeps moving the window, e.g. +2 gives
// 238. The clamps are 600 - 128 = 472 at the top and 0 at the bottom.
TEST_F(OrbWindowDragTest, VerticalPointerTravelMovesTheWindowOncePastTheThreshold) {
    struct Case {
        const char* name;
        std::vector<double> moves;  // pointer y travel of each dragged event, from the press
        double expectedY;           // the window's origin y after the release
        Events expectedViews;
    };
    const Case cases[] = {
        {"below threshold up", {2, 4}, 236, {"press", "move", "move", "release"}},
        {"below threshold down", {-4}, 236, {"press", "move", "release"}},
        {"at threshold", {5}, 241, {"press"}},
        {"at threshold down", {-5}, 231, {"press"}},
        {"past threshold", {3, 40}, 276, {"press", "move"}},
        {"back within 5 after a drag started", {20, 2}, 238, {"press"}},
        {"back to the start after a drag started", {-30, 0}, 236, {"press"}},
        {"past the top stops at the visible top", {20, 1000}, 472, {"press"}},
        {"past the bottom stops at the visible bottom", {-20, -1000}, 0, {"press"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts docked again, so one case's drag does not carry into the next.
        window->setFrame(kDocked, false);
        view->events.clear();
        pointer->press(kGrab);
        for (double dy : c.moves) pointer->move(Point{kGrab.x, kGrab.y + dy});
        const Point last{kGrab.x, kGrab.y + c.moves.back()};
        pointer->release(last);

        EXPECT_EQ(windowOrigin(), (Point{736, c.expectedY}));
        EXPECT_EQ(view->buttonEvents(), c.expectedViews);
        EXPECT_FALSE(window->isDragging());
    }
}

// The window follows the pointer's y travel from the press: +10 gives 246, +25 gives 261, and -50
// gives 186. The x travel has no effect.
TEST_F(OrbWindowDragTest, TheWindowFollowsThePointerOnEveryDraggedEventAndNeverSideways) {
    pointer->press(kGrab);
    pointer->move(Point{kGrab.x, kGrab.y + 10});
    EXPECT_EQ(windowOrigin(), (Point{736, 246}));
    EXPECT_TRUE(window->isDragging());
    // Sideways travel is ignored; the pointer is measured on screen, not in the moving window.
    pointer->move(Point{kGrab.x - 300, kGrab.y + 25});
    EXPECT_EQ(windowOrigin(), (Point{736, 261}));
    pointer->move(Point{kGrab.x + 20, kGrab.y - 50});
    EXPECT_EQ(windowOrigin(), (Point{736, 186}));
    pointer->release(Point{kGrab.x + 20, kGrab.y - 50});
    EXPECT_EQ(view->buttonEvents(), (Events{"press"}));
}

// After a 30-point drag the window is at y 266. A press at its new centre (768, 330) with only 1
// point of travel stays under the threshold, so all three events reach the view.
TEST_F(OrbWindowDragTest, AfterADragTheViewsGetTheNextClickWhole) {
    pointer->press(kGrab);
    pointer->move(Point{kGrab.x, kGrab.y + 30});
    pointer->release(Point{kGrab.x, kGrab.y + 30});
    ASSERT_EQ(view->buttonEvents(), (Events{"press"}));
    view->events.clear();

    // A new press starts afresh from the window's new place.
    const Point centre{768, 330};
    pointer->press(centre);
    pointer->move(Point{centre.x, centre.y + 1});
    pointer->release(Point{centre.x, centre.y + 1});
    EXPECT_EQ(view->buttonEvents(), (Events{"press", "move", "release"}));
    EXPECT_EQ(windowOrigin(), (Point{736, 266}));
}

// The 2-point move still goes to the view. The 30-point move starts a drag, but with no screen the
// window does not move, and neither those moves nor the release reach the view.
TEST_F(OrbWindowDragTest, WithoutAnyScreenADragNeitherMovesNorReachesTheViews) {
    screens.screens.clear();
    pointer->press(kGrab);
    pointer->move(Point{kGrab.x, kGrab.y + 2});   // below the threshold: passed on
    pointer->move(Point{kGrab.x, kGrab.y + 30});  // a drag, but nowhere to clamp to
    pointer->move(Point{kGrab.x, kGrab.y + 60});
    pointer->release(Point{kGrab.x, kGrab.y + 60});
    EXPECT_EQ(windowOrigin(), kDocked.origin);
    EXPECT_EQ(view->buttonEvents(), (Events{"press", "move"}));
}

// Only the left button drags: a 40-point right-button move does not move the window, and each
// event reaches the view tagged as right.
TEST_F(OrbWindowDragTest, RightButtonAndScrollPassThroughUnchanged) {
    pointer->press(kGrab, Qt::RightButton);
    pointer->move(Point{kGrab.x, kGrab.y + 40});
    pointer->release(Point{kGrab.x, kGrab.y + 40}, Qt::RightButton);
    EXPECT_EQ(windowOrigin(), kDocked.origin);

    const QPoint local = pointer->local(kGrab);
    // One wheel notch (an angle delta of 120), sent at the grab point in window coordinates.
    QWheelEvent wheel(QPointF(local), window->windowHandle()->mapToGlobal(QPointF(local)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->windowHandle(), &wheel);
    EXPECT_EQ(view->buttonEvents(), (Events{"press right", "move", "release right", "wheel"}));
    EXPECT_EQ(windowOrigin(), kDocked.origin);
}

TEST_F(OrbWindowDragTest, ThePanelIsNeverKeyNorMainAndKeepsItsSettings) {
    EXPECT_FALSE(window->allowsKeyWindow());
    EXPECT_FALSE(window->canBecomeKey());
    EXPECT_FALSE(window->canBecomeMain());
    // The orb's level; the tooltip sits one level above it.
    EXPECT_EQ(window->level(), kFloatingWindowLevel);
    EXPECT_FALSE(window->hasShadow());
    EXPECT_FALSE(window->ignoresMouseEvents());
    EXPECT_TRUE(window->joinsAllSpaces());
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

// The content view and the view inside it follow the window frame. convertRectToScreen adds the
// window's origin to a rect already in window coordinates: 424 + 10 = 434 and 236 + 58 = 294.
TEST_F(OrbWindowDragTest, TheContentViewFillsTheWindowAndFollowsItsSize) {
    EXPECT_EQ(window->contentHeight(), 128);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 64, 128));
    window->setFrame(Rect{{424, 236}, {376, 128}}, true);
    EXPECT_EQ(window->contentView()->geometry(), QRect(0, 0, 376, 128));
    EXPECT_EQ(view->geometry(), QRect(0, 0, 376, 128));
    // Button frames from the views flip against the content height.
    EXPECT_EQ(window->convertRectToScreen(Rect{{10, 58}, {30, 30}}), (Rect{{434, 294}, {30, 30}}));
}

// An OrbWindow with no content view reports no content height, not zero.
TEST(OrbWindowContent, WithoutContentViewThereIsNoContentHeight) {
    windowtest::application();
    OrbWindow window;
    EXPECT_EQ(window.contentHeight(), std::nullopt);
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// Two views side by side in the content, to see where hovers go after a drag.
TEST(OrbWindowDragRouting, AfterADragHoversGoToTheViewUnderThePointer) {
    // The content holds two 64 x 64 views stacked vertically, to check which one gets hover events
    // after the window has moved.
    windowtest::application();
    TestScreens screens;
    screens.screens = {TestScreens::screen(kDragScreenVisible)};
    OrbWindow window(screens.source());
    auto* content = new QWidget;
    auto* top = new RecordingView;
    auto* bottom = new RecordingView;
    top->setParent(content);
    bottom->setParent(content);
    top->setGeometry(0, 0, 64, 64);
    bottom->setGeometry(0, 64, 64, 64);
    // Mouse tracking is needed so that moves with no button held reach the views as hovers.
    content->setMouseTracking(true);
    window.setContentView(new OrbHostingView(content));
    window.setFrame(kDocked, false);
    window.orderFrontRegardless();
    QApplication::processEvents();
    Pointer pointer(window.windowHandle());

    // y 332 lies in the upper half of the window, which spans 236 to 364, so the press lands on
    // the top view. The 20-point drag then moves the window to y 256.
    const Point onTop{768, 332};
    pointer.press(onTop);
    pointer.move(Point{onTop.x, onTop.y + 20});
    pointer.release(Point{onTop.x, onTop.y + 20});
    ASSERT_EQ(window.frame().origin, (Point{736, 256}));
    top->events.clear();
    bottom->events.clear();

    // The bottom view now lies at y 256..320 on screen.
    pointer.move(Point{768, 290});
    // Only the view under the pointer at the window's new position gets the hover; the view that
    // took the press gets nothing.
    EXPECT_EQ(bottom->events, (Events{"hover"}));
    EXPECT_EQ(top->events, Events{});
}

}  // namespace
}  // namespace orb

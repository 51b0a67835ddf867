/*
 * Tests for OrbWindowController, built on a ManualScheduler, a TestAnimator that runs on the same
 * scheduler, and fake screens whose visible frame is 800 x 560. Creating the controller docks the
 * 64 x 128 orb at the right edge and connects the OrbController, the window and the root view. A
 * resize keeps the right edge and is clamped to the visible frame on the other three sides. The
 * tests also check that a state change drives the resize through the controller, the timing of an
 * animated resize, that a screen change docks the window again, that releasing the controller
 * removes its screen observer, and where a hovered button's tooltip goes.
 */
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include "log/CapturingLogSink.h"
#include "support/ManualScheduler.h"
#include "support/TestAnimator.h"
#include "windows/OrbHostingView.h"
#include "windows/OrbTooltip.h"
#include "windows/OrbWindowController.h"

namespace orb {
namespace {

using windowtest::Pointer;
using windowtest::RecordingView;
using windowtest::TestScreens;
using Strings = std::vector<std::string>;

// A visible frame of 800 x 560 (a 40-point panel at the top of an 800 x 600
// screen): the 64 x 128 orb docks at x 800 - 64 and y 280 - 64.
constexpr Rect kControllerScreenVisible{{0, 0}, {800, 560}};

class OrbWindowControllerTest : public ::testing::Test {
protected:
    // The screen list must be set before make(), because creating the controller docks the window
    // on the primary screen right away.
    void SetUp() override {
        windowtest::application();
        screens.screens = {TestScreens::screen(kControllerScreenVisible)};
        make();
    }
    // The controller is released first, then any animation or callback still queued on the
    // scheduler is dropped.
    void TearDown() override {
        windowController.reset();
        scheduler->discardPending();
    }

    void make() {
        OrbWindowController::Dependencies deps;
        deps.scheduler = scheduler;
        deps.animator = animator;
        deps.screens = screens.source();
        // Records the controller passed in and the view it returns, so tests can check that the
        // views depend on the same OrbController the window controller owns.
        deps.makeRootView = [this](const std::shared_ptr<OrbController>& c) {
            rootViewController = c;
            rootView = new RecordingView;
            return rootView;
        };
        windowController = OrbWindowController::create(std::move(deps));
    }

    Rect frame() const { return windowController->window()->frame(); }
    std::vector<std::string> windowLog() const { return capture->messages("window"); }

    ScopedLogCapture capture;
    TestScreens screens;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Runs its animations on the fixture's scheduler, so animated resizes move only when the test
    // calls scheduler->advance.
    std::shared_ptr<TestAnimator> animator = std::make_shared<TestAnimator>(scheduler);
    std::shared_ptr<OrbWindowController> windowController;
    std::shared_ptr<OrbController> rootViewController;
    RecordingView* rootView = nullptr;
};

// Dock position: x = 800 - 64 = 736, and y = (560 - 128) / 2 = 216, centred in the visible height.
TEST_F(OrbWindowControllerTest, CreationMakesEverythingAndDocksTheCrescentAtTheRightEdge) {
    OrbWindow* window = windowController->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(frame(), (Rect{{736, 216}, {64, 128}}));
    EXPECT_TRUE(window->isOnScreen());

    const auto controller = windowController->orbController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->model().state, OrbState::crescentIdle);
    EXPECT_EQ(rootViewController, controller) << "the views stand on the one controller";
    // The window controller acts as the OrbController's resizer, and the OrbWindow as its platform
    // window.
    EXPECT_EQ(controller->windowResizer().get(), static_cast<OrbWindowResizing*>(windowController.get()));
    EXPECT_EQ(controller->orbWindow().get(), static_cast<OrbPlatformWindow*>(window));

    ASSERT_NE(window->contentView(), nullptr);
    EXPECT_EQ(window->contentView()->rootView(), rootView);
    EXPECT_EQ(rootView->geometry(), QRect(0, 0, 64, 128));

    EXPECT_EQ(windowLog(), (Strings{"Positioned at (736.000000, 216.000000) on screen 'Test Display'",
                                    "Initialized with dynamic window sizing"}));
    EXPECT_TRUE(capture->contains("window", LogLevel::debug,
                                  "Positioned at (736.000000, 216.000000) on screen 'Test Display'"));
    EXPECT_TRUE(capture->contains("window", LogLevel::info, "Initialized with dynamic window sizing"));
}

// Growing from 64 to 376 wide moves x from 736 to 736 - 312 = 424, so the right edge stays at 800.
TEST_F(OrbWindowControllerTest, ResizingKeepsTheRightEdge) {
    capture->clear();
    windowController->setWindowSize(Size{376, 128}, false);
    EXPECT_EQ(frame(), (Rect{{424, 216}, {376, 128}})) << "x falls by 312";
    EXPECT_EQ(rootView->geometry(), QRect(0, 0, 376, 128)) << "the views follow the window";
    windowController->setWindowSize(Size{64, 128}, false);
    EXPECT_EQ(frame(), (Rect{{736, 216}, {64, 128}})) << "x rises by 312";
    EXPECT_EQ(windowLog(), (Strings{"Window resized to {376, 128}, rightEdge=800.000000",
                                    "Window resized to {64, 128}, rightEdge=800.000000"}));
}

// Each case starts from its own frame. In "top held in", y 500 + 128 would pass 560, so y is held
// at 432. In "taller than room", the 700-high window cannot fit in 560, so y stays at 0. In
// "sticking out to the right stays so", the right edge of 844 is kept and x becomes 844 - 376 =
// 468.
TEST_F(OrbWindowControllerTest, ResizingIsClampedToTheVisibleFrameExceptOnTheRight) {
    struct Case {
        const char* name;
        Rect before;
        Size size;
        Rect expected;
    };
    const Case cases[] = {
        // New left edge 264 - 376 < 0: held at 0, so the right edge moves to 376.
        {"left clamp moves the right edge", {{200, 216}, {64, 128}}, {376, 128}, {{0, 216}, {376, 128}}},
        {"top held in", {{736, 500}, {64, 128}}, {376, 128}, {{424, 432}, {376, 128}}},
        {"bottom held in", {{736, -50}, {64, 128}}, {376, 128}, {{424, 0}, {376, 128}}},
        {"taller than room: bottom wins", {{736, 216}, {64, 128}}, {64, 700}, {{736, 0}, {64, 700}}},
        {"sticking out to the right stays so", {{780, 216}, {64, 128}}, {376, 128}, {{468, 216}, {376, 128}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windowController->window()->setFrame(c.before, false);
        windowController->setWindowSize(c.size, false);
        EXPECT_EQ(frame(), c.expected);
    }
}

// With no screens there is nothing to clamp to: the right edge 264 is kept, so x = 264 - 376 =
// -112. Docking then leaves the frame as it is and logs an error.
TEST_F(OrbWindowControllerTest, WithoutScreensResizingIsNotClampedAndDockingLeavesTheWindow) {
    screens.screens.clear();
    windowController->window()->setFrame(Rect{{200, 600}, {64, 128}}, false);
    capture->clear();
    windowController->setWindowSize(Size{376, 128}, false);
    EXPECT_EQ(frame(), (Rect{{-112, 600}, {376, 128}}));
    windowController->positionOnRightEdge();
    EXPECT_EQ(frame(), (Rect{{-112, 600}, {376, 128}}));
    EXPECT_TRUE(capture->contains("window", LogLevel::error, "No primary screen available"));
}

// Going to the panel state widens the window to 376. Going back to crescent narrows it only once
// the slide has run, which is why the scheduler is advanced 1 s before the check.
TEST_F(OrbWindowControllerTest, AStateChangeResizesTheWindowThroughTheController) {
    IPCStateUpdate update;
    update.type = "state_update";
    update.state = OrbState::panelNobodyCapturing;
    windowController->orbController()->handleStateUpdate(update);
    scheduler->advance(1);
    EXPECT_EQ(frame(), (Rect{{424, 216}, {376, 128}}));

    update.state = OrbState::crescentIdle;
    windowController->orbController()->handleStateUpdate(update);
    scheduler->advance(1);  // the shrink waits for the slide
    EXPECT_EQ(frame(), (Rect{{736, 216}, {64, 128}}));
}

// Frames come at 0.1 s and 0.15 s, i.e. 40 % and 60 % of 0.25 s. Ease-in-out is symmetric, so the
// growth at those two times adds up to the full 312. Because it is faster than linear in the
// middle, the growth between them is more than the 20 % that linear timing would give.
TEST_F(OrbWindowControllerTest, AnAnimatedResizeTakesAQuarterSecondEasingInAndOut) {
    windowController->setWindowSize(Size{376, 128}, true);
    EXPECT_EQ(frame(), (Rect{{736, 216}, {64, 128}})) << "nothing moves before the first frame";
    // Frames come every 1/60 s; look just after the 6th (40 %) and the 9th (60 %).
    scheduler->advance(0.101);
    const Rect early = frame();
    scheduler->advance(0.05);
    const Rect late = frame();
    for (const Rect& r : {early, late}) EXPECT_NEAR(r.origin.x + r.size.width, 800, 1) << "right edge kept";
    // Ease-in-out is symmetric about half time and fastest in the middle.
    EXPECT_NEAR((early.size.width - 64) + (late.size.width - 64), 312, 2);
    EXPECT_GT(late.size.width - early.size.width, 312 * 0.2);
    EXPECT_LT(early.size.width, 220);
    scheduler->advance(0.1);  // 0.25 s in all
    EXPECT_EQ(frame(), (Rect{{424, 216}, {376, 128}}));
}

// The drag moves the window down by the pointer's 100-point travel, from y 216 to 316. The new
// visible frame is 600 high, so docking centres the window again at (600 - 128) / 2 = 236 and
// ignores where it was dragged to.
TEST_F(OrbWindowControllerTest, AScreenChangeReDocksTheWindowEvenAfterADrag) {
    OrbWindow* window = windowController->window();
    Pointer pointer(window->windowHandle());
    pointer.press(Point{768, 280});
    pointer.move(Point{768, 380});
    pointer.release(Point{768, 380});
    ASSERT_EQ(frame(), (Rect{{736, 316}, {64, 128}}));

    // The panel went away and the screen grew: centred again in the new visible frame.
    screens.screens = {TestScreens::screen(Rect{{0, 0}, {800, 600}}, "Bigger")};
    capture->clear();
    screens.changeParameters();
    EXPECT_EQ(frame(), (Rect{{736, 236}, {64, 128}}));
    EXPECT_EQ(windowLog(), (Strings{"Screen parameters changed, repositioning",
                                    "Positioned at (736.000000, 236.000000) on screen 'Bigger'"}));
}

// The primary screen's visible frame starts at y 100 and is 400 high, so y = 100 + (400 - 128) / 2
// = 236 and x = 800 - 376 = 424. The 376 width set earlier is kept.
TEST_F(OrbWindowControllerTest, DockingUsesThePrimaryScreenAndKeepsTheSize) {
    windowController->setWindowSize(Size{376, 128}, false);
    // A second screen to the left of the primary; the primary is listed first.
    screens.screens = {TestScreens::screen(Rect{{0, 100}, {800, 400}}, "Primary"),
                       TestScreens::screen(Rect{{-1000, 0}, {1000, 800}}, "Left")};
    windowController->positionOnRightEdge();
    EXPECT_EQ(frame(), (Rect{{424, 236}, {376, 128}}));
}

// observerOwners counts screen-change registrations. Once the controller is released, a screen
// change must not reach it; any OrbController still alive has no resizer left.
TEST_F(OrbWindowControllerTest, ReleasingTheWindowControllerEndsTheScreenRegistration) {
    EXPECT_EQ(screens.observerOwners, 1);
    const std::weak_ptr<OrbController> controller = windowController->orbController();
    windowController.reset();
    EXPECT_EQ(screens.observerOwners, 0);
    screens.changeParameters();  // nothing left to reach
    EXPECT_TRUE(controller.expired() || controller.lock()->windowResizer() == nullptr);
}

// The button rect (10, 40, 30, 30) in view coordinates is flipped against the 128-point height to
// y 128 - 40 - 30 = 58. The tooltip is 20 high, so its y is the button's middle 289 minus 10,
// which gives 279. Its right edge sits 8 points left of the button's x of 746. Hiding fades it out
// over 0.15 s and then takes it off the screen.
TEST_F(OrbWindowControllerTest, TheTooltipStandsLeftOfTheHoveredButtonOfTheRealWindow) {
    const auto controller = windowController->orbController();
    controller->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
    const auto tooltips = QApplication::topLevelWidgets();
    OrbTooltip* tooltip = nullptr;
    for (QWidget* w : tooltips)
        if (auto* t = qobject_cast<OrbTooltip*>(w)) tooltip = t;
    ASSERT_NE(tooltip, nullptr);
    const double tw = OrbTooltip::fittedTextSize(QStringLiteral("Meet right now")).width() + 18;
    // The button flips to (10, 58) in the window at (736, 216): on screen (746, 274), middle 289.
    EXPECT_EQ(tooltip->frame(), (Rect{{746 - tw - 8, 279}, {tw, 20}}));
    EXPECT_TRUE(tooltip->isOnScreen());
    EXPECT_EQ(tooltip->alphaValue(), 1);

    controller->hideTooltip();
    scheduler->advance(0.15);
    EXPECT_FALSE(tooltip->isOnScreen());
    EXPECT_EQ(tooltip->alphaValue(), 0);
}

}  // namespace
}  // namespace orb

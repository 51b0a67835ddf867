/*
 * Builds the window controller around the real OrbRootView, but with one fake screen and with
 * virtual time. The controller's timers run on a manual scheduler and the views' animations on a
 * manual frame clock, and settle() moves both forward together. The single test sets the orb to
 * expandedReady and moves a synthetic pointer onto the primary button. It then checks that the
 * controller's tooltip shows beside the button, and that it is gone once the pointer moves off.
 */
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include "support/ManualScheduler.h"
#include "support/TestAnimator.h"
#include "views/OrbRootView.h"
#include "views/kit/FrameClock.h"
#include "windows/OrbHostingView.h"
#include "windows/OrbTooltip.h"
#include "windows/OrbWindowController.h"

namespace orb {
namespace {

using windowtest::Pointer;
using windowtest::TestScreens;

// The only test screen's visible frame, 800 by 560 points; the window docks inside it.
constexpr Rect kRootViewScreenVisible{{0, 0}, {800, 560}};

// The window controller hosting the real root view: a hover on a button of
// the expanded orb reaches the controller's tooltip beside that button.
class OrbWindowRootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowtest::application();
        screens.screens = {TestScreens::screen(kRootViewScreenVisible)};
        OrbWindowController::Dependencies deps;
        deps.scheduler = scheduler;
        deps.animator = animator;
        deps.screens = screens.source();
        // The root view gets the same manual scheduler as the controller, so its timers advance
        // only when the test advances them.
        deps.makeRootView = [this](const std::shared_ptr<OrbController>& c) -> QWidget* {
            return new OrbRootView(c, scheduler);
        };
        windowController = OrbWindowController::create(std::move(deps));
        // Handles the events that creating the controller queued, before a test touches the
        // window.
        QApplication::processEvents();
    }
    void TearDown() override {
        windowController.reset();
        // Drops any tasks still queued after the controller is gone, so none of them runs during a
        // later test.
        scheduler->discardPending();
    }

    void settle() {
        // Sixty steps of 1/60 s give one second of virtual time on both clocks, then the queued
        // events are handled.
        for (int i = 0; i < 60; ++i) {
            frames.advance(1.0 / 60);
            scheduler->advance(1.0 / 60);
        }
        QApplication::processEvents();
    }

    OrbTooltip* tooltip() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<OrbTooltip*>(w)) return t;
        return nullptr;
    }

    kit::ManualFrameClock frames;
    kit::FrameClock::Use useFrames{frames};
    TestScreens screens;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<TestAnimator> animator = std::make_shared<TestAnimator>(scheduler);
    std::shared_ptr<OrbWindowController> windowController;
};

TEST_F(OrbWindowRootViewTest, HoveringThePrimaryButtonShowsItsTooltipBesideIt) {
    OrbWindow* window = windowController->window();
    window->orderFrontRegardless();
    IPCStateUpdate update;
    update.type = "state_update";
    update.state = OrbState::expandedReady;
    windowController->orbController()->handleStateUpdate(update);
    settle();

    auto* button = window->findChild<QWidget*>(QStringLiteral("PrimaryButton"));
    ASSERT_NE(button, nullptr);
    // The button's rectangle in the window's own coordinates, where y grows downward.
    const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
    const Rect windowFrame = window->frame();
    // The button's centre on screen (window top-left is at maxY on screen).
    const Point centre{windowFrame.origin.x + inWindow.center().x() + 0.5,
                       windowFrame.origin.y + windowFrame.size.height - (inWindow.center().y() + 0.5)};
    Pointer pointer(window->windowHandle());
    pointer.move(Point{centre.x, centre.y + 200});  // outside first
    pointer.move(centre);
    settle();

    OrbTooltip* t = tooltip();
    ASSERT_NE(t, nullptr) << "the hover reached the controller";
    EXPECT_EQ(t->text(), QStringLiteral("Meet right now"));
    EXPECT_TRUE(t->isOnScreen());
    const Rect f = t->frame();
    // The arrow's tip 8 points left of the button, the tooltip centred on it.
    EXPECT_NEAR(f.origin.x + f.size.width, windowFrame.origin.x + inWindow.left() - 8, 1.5);
    EXPECT_NEAR(f.origin.y + f.size.height / 2, centre.y, 1.5);

    // Off the button, still over the window (its top-left corner).
    const QWidget* under = window->childAt(QPoint(1, 1));
    // The top-left corner must not be the button or inside it, or the next move would not leave
    // the button.
    ASSERT_TRUE(under == nullptr || (under != button && !button->isAncestorOf(under)));
    // One point in from the window's top-left corner on screen: frame y grows upward, so the top
    // edge is origin.y plus height.
    pointer.move(Point{windowFrame.origin.x + 1, windowFrame.origin.y + windowFrame.size.height - 1});
    settle();
    EXPECT_FALSE(t->isOnScreen()) << "faded out and removed after the pointer left";
}

}  // namespace
}  // namespace orb

/*
 * Checks FloatingWindow, a Qt widget whose frame is kept in screen points with y measured up from
 * the bottom of the primary screen. The tests cover its flags and attributes, its frame and alpha
 * setters, when it paints after setFrame, and animation through WindowAnimationContext. The
 * animation tests drive a ManualScheduler, so time moves only when a test calls advance or
 * runPending, and a frame tick lasts a little over 1/60 s. SetUp calls test::qtApp before any
 * widget is built.
 */
#include <gtest/gtest.h>

#include <QScreen>

#include "support/ManualScheduler.h"
#include "QtTestApp.h"
#include "platform/linux/FloatingWindow.h"
#include "platform/linux/WindowAnimationContext.h"

namespace orb {
namespace {

constexpr double kFrame = 1.0 / 60.0;
// Time for n frame ticks: a frame is a whole number of nanoseconds a little
// longer than 1/60 s, so n of them end just after n / 60 s.
constexpr double frames(int n) { return n * kFrame + 1e-6; }

class FloatingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // Kept so that expected Qt geometry can be computed as primaryHeight minus the frame's top
        // edge.
        primaryHeight = QGuiApplication::primaryScreen()->geometry().height();
    }
    int primaryHeight = 0;
    // A fresh scheduler for each test: nothing fires until the test advances it, so frame counts
    // are exact.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
};

TEST_F(FloatingWindowTest, TheInitialContentRectIsItsFrameInScreenCoordinates) {
    FloatingWindowSettings settings;
    settings.contentRect = Rect{{100, 200}, {64, 128}};
    FloatingWindow window(settings);
    // The frame's top is y 200 plus height 128, so Qt's top-down y is primaryHeight - 328;
    // contentBounds has the same size at origin 0.
    EXPECT_EQ(window.frame(), settings.contentRect);
    // y up from the primary's bottom edge: the top of the window is 328 points above it.
    EXPECT_EQ(window.geometry(), QRect(100, primaryHeight - 328, 64, 128));
    EXPECT_EQ(window.contentBounds(), (Rect{{0, 0}, {64, 128}}));
}

TEST_F(FloatingWindowTest, ItIsAFramelessNeverFocusedToolAboveOtherWindows) {
    FloatingWindow window;
    const Qt::WindowFlags f = window.windowFlags();
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(f & Qt::FramelessWindowHint);
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(f & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(window.canBecomeKey());
    EXPECT_FALSE(window.canBecomeMain());
    // Default settings give level 3; the click-through test sets kFloatingWindowLevelAbove and
    // reads 4.
    EXPECT_EQ(window.level(), 3);
}

TEST_F(FloatingWindowTest, AClickThroughWindowIsTransparentForInput) {
    FloatingWindowSettings settings;
    settings.ignoresMouseEvents = true;
    settings.level = kFloatingWindowLevelAbove;
    FloatingWindow window(settings);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window.ignoresMouseEvents());
    EXPECT_EQ(window.level(), 4);
}

TEST_F(FloatingWindowTest, FrameAndOriginAreSetInScreenCoordinates) {
    FloatingWindow window;
    window.setFrame(Rect{{1856, 476}, {64, 128}}, false);
    EXPECT_EQ(window.frame(), (Rect{{1856, 476}, {64, 128}}));
    window.setFrameOrigin(Point{1800, 10});
    EXPECT_EQ(window.frame(), (Rect{{1800, 10}, {64, 128}})) << "the size stays";
    // The second argument, redisplay, changes when painting happens, not the resulting frame, as
    // the paint test checks.
    window.setFrame(Rect{{1488, 10}, {376, 128}}, true);
    EXPECT_EQ(window.frame(), (Rect{{1488, 10}, {376, 128}}));
}

// Overrides paintEvent only to count calls, drawing nothing.
class CountingWindow final : public FloatingWindow {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(FloatingWindowTest, AFrameSetWithRedisplayIsPaintedBeforeTheCallReturns) {
    CountingWindow window;
    window.orderFrontRegardless();
    // Waits out the first paint after showing, so later counts come from setFrame alone.
    ASSERT_TRUE(test::spinUntil([&] { return window.paints > 0; }));
    const int before = window.paints;
    window.setFrame(Rect{{100, 100}, {376, 128}}, false);
    EXPECT_EQ(window.paints, before) << "without redisplay: painted later, by the event loop";
    // Lets the deferred paint happen first, so the redisplay call starts from a settled count.
    ASSERT_TRUE(test::spinUntil([&] { return window.paints > before; }));
    const int later = window.paints;
    window.setFrame(Rect{{100, 100}, {64, 128}}, true);
    EXPECT_GT(window.paints, later) << "with redisplay: painted at once";
}

// Converting adds the frame origin: x 1856 + 10 = 1866 and y 476 + 58 = 534, with the size
// unchanged.
TEST_F(FloatingWindowTest, WindowRectanglesConvertToScreenByTheFrameOrigin) {
    FloatingWindow window;
    window.setFrame(Rect{{1856, 476}, {64, 128}}, false);
    // A button at (10, 40, 30, 30) from the top-left of a 128-high content is
    // (10, 58, 30, 30) from its bottom-left.
    EXPECT_EQ(window.convertRectToScreen(Rect{{10, 58}, {30, 30}}), (Rect{{1866, 534}, {30, 30}}));
}

TEST_F(FloatingWindowTest, OrderFrontShowsAndOrderOutHides) {
    FloatingWindow window;
    EXPECT_FALSE(window.isOnScreen());
    window.orderFrontRegardless();
    EXPECT_TRUE(window.isOnScreen());
    window.orderOut();
    EXPECT_FALSE(window.isOnScreen());
}

TEST_F(FloatingWindowTest, AlphaIsClampedAndKept) {
    FloatingWindowSettings settings;
    settings.alphaValue = 0;
    FloatingWindow window(settings);
    EXPECT_EQ(window.alphaValue(), 0.0);
    window.setAlphaValue(1.5);
    EXPECT_EQ(window.alphaValue(), 1.0);
    window.setAlphaValue(0.25);
    EXPECT_NEAR(window.windowOpacity(), 0.25, 1.0 / 255);
}

TEST_F(FloatingWindowTest, AFrameMovesAlongTheGroupsCurveOneFrameAtATime) {
    FloatingWindow window;
    window.setFrame(Rect{{1856, 476}, {64, 128}}, false);
    // 0.2 s = 12 frames, ease-in-out; the right edge stays at 1920.
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0.2;
        group.timingFunction = AnimationCurve::easeInOut(1);
        window.animator().setFrame(Rect{{1544, 476}, {376, 128}});
    }, nullptr);
    // runAnimationGroup only schedules; the frame stays unchanged until the scheduler runs a tick.
    EXPECT_EQ(window.frame().size.width, 64) << "nothing moves before the first frame";
    scheduler->advance(frames(3));
    // A quarter of the time: ease-in-out has gone about 12.9 % of the way.
    const double quarter = window.frame().size.width;
    // The width grows by 376 - 64 = 312 in all, so 12.9 % is about 104.2 points, checked within
    // one point.
    EXPECT_NEAR(quarter, 64 + 312 * 0.129, 1.0);
    // After 6 of 12 frames, half of 312 is 156: width 64 + 156 = 220 and x 1856 - 156 = 1700,
    // keeping the right edge at 1920.
    scheduler->advance(frames(3));
    // Half the time: half the way, by the curve's symmetry.
    EXPECT_EQ(window.frame(), (Rect{{1700, 476}, {220, 128}}));
    scheduler->advance(frames(6));
    EXPECT_EQ(window.frame(), (Rect{{1544, 476}, {376, 128}}));
    EXPECT_EQ(scheduler->pendingCount(), 0u) << "no more ticks once arrived";
}

// With no timingFunction set the fade is linear: 0.15 s is 9 frames, so 3 frames take alpha from 1
// to 2/3.
TEST_F(FloatingWindowTest, AFadeReachesItsTargetBeforeTheCompletionWhichRunsOnceAtTheEnd) {
    FloatingWindow window;
    window.setAlphaValue(1);
    int completions = 0;
    double alphaAtCompletion = -1;
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0.15;
        window.animator().setAlphaValue(0);
    }, [&] {
        ++completions;
        alphaAtCompletion = window.alphaValue();
    });
    scheduler->advance(frames(3));
    EXPECT_NEAR(window.alphaValue(), 2.0 / 3.0, 1e-6) << "linear: a third of the time, a third of the way";
    // Brings the clock to 1 ms before 0.15 s, so the completion has not run yet; the next 1 ms
    // reaches the end.
    scheduler->advance(0.15 - frames(3) - 0.001);
    EXPECT_EQ(completions, 0);
    scheduler->advance(0.001);
    EXPECT_EQ(completions, 1);
    // An alphaAtCompletion of 0 shows that the last value was applied before the completion ran.
    EXPECT_EQ(alphaAtCompletion, 0.0);
    // A further second shows that the completion runs only once.
    scheduler->advance(1);
    EXPECT_EQ(completions, 1);
}

TEST_F(FloatingWindowTest, ANewAnimationOfAPropertyStartsFromWhereTheOldOneIs) {
    FloatingWindow window;
    window.setAlphaValue(1);
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0.15;
        window.animator().setAlphaValue(0);
    }, nullptr);
    scheduler->advance(frames(3));  // alpha 2/3
    // The second group runs from 2/3 toward 1 over 0.3 s, or 18 frames; after 9 of them alpha is
    // 2/3 + 1/6 = 5/6, not 0, so the first group no longer writes alpha even though its own end
    // time passes.
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0.3;
        window.animator().setAlphaValue(1);
    }, nullptr);
    scheduler->advance(frames(9));  // half of 0.3 s; the first group's end passes meanwhile
    EXPECT_NEAR(window.alphaValue(), 2.0 / 3.0 + (1.0 / 3.0) * 0.5, 1e-6);
    scheduler->advance(1);
    EXPECT_EQ(window.alphaValue(), 1.0);
}

TEST_F(FloatingWindowTest, SettingAValueDirectlyStopsItsAnimation) {
    FloatingWindow window;
    window.setAlphaValue(1);
    int completions = 0;
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0.15;
        window.animator().setAlphaValue(0);
    }, [&] { ++completions; });
    scheduler->advance(frames(3));
    window.setAlphaValue(1);  // shown again during the fade
    // The value stays 1 after the fade's time is past, so the direct set ended the animation.
    scheduler->advance(1);
    EXPECT_EQ(window.alphaValue(), 1.0);
    EXPECT_EQ(completions, 1) << "the group still completes";
}

// Without an enclosing group, the animator writes through at once, with no scheduler involved.
TEST_F(FloatingWindowTest, WritesOutsideAGroupApplyAtOnce) {
    FloatingWindow window;
    window.animator().setFrame(Rect{{10, 20}, {30, 40}});
    window.animator().setAlphaValue(0.5);
    EXPECT_EQ(window.frame(), (Rect{{10, 20}, {30, 40}}));
    EXPECT_EQ(window.alphaValue(), 0.5);
}

TEST_F(FloatingWindowTest, AGroupOfNoDurationAppliesAtOnceAndCompletesOnTheNextPass) {
    FloatingWindow window;
    bool completed = false;
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0;
        window.animator().setFrame(Rect{{10, 20}, {30, 40}});
    }, [&] { completed = true; });
    EXPECT_EQ(window.frame(), (Rect{{10, 20}, {30, 40}}));
    EXPECT_FALSE(completed);
    // The completion waits for the scheduler to run its pending work, not for time to pass.
    scheduler->runPending();
    EXPECT_TRUE(completed);
}

TEST_F(FloatingWindowTest, ADestroyedWindowLeavesItsGroupToCompleteQuietly) {
    auto window = std::make_unique<FloatingWindow>();
    bool completed = false;
    WindowAnimationContext::runAnimationGroup(scheduler, [&](AnimationGroup& group) {
        group.duration = 0.1;
        window->animator().setAlphaValue(0);
        window->animator().setFrame(Rect{{0, 0}, {100, 100}});
    }, [&] { completed = true; });
    scheduler->advance(frames(1));
    // Destroying the window mid-animation leaves later ticks nothing to write to; the group's
    // completion still runs.
    window.reset();
    scheduler->advance(1);
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace orb

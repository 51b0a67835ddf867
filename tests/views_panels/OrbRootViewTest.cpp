// Before any Qt header: Qt defines `emit` as a macro.
#include "controller/OrbController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <map>
#include <string>
#include <vector>

#include "model/OrbAnimation.h"
#include "platform/linux/QtAnimator.h"
#include "support/FakeTooltipWindow.h"
#include "support/ManualScheduler.h"
#include "support/RecordingBroadcaster.h"
#include "support/RecordingResizer.h"
#include "views/BackToBackPanelView.h"
#include "views/CircleButton.h"
#include "views/CrescentOrbView.h"
#include "views/ExpandedOrbView.h"
#include "views/OrbRootView.h"
#include "views/PanelOrbView.h"
#include "views/kit/FrameClock.h"
#include "views/kit/MoveTransition.h"
#include "views_basic/ViewTestSupport.h"

namespace orb {
namespace {

using Choice = OrbRootView::LayoutChoice;

// Builds the wire form of the split buttons, with icons as plain names; tests match the tooltip
// texts "End meeting" and "Pause" against it.
IPCSplitButtons wireButtons() {
    IPCSplitButtons b;
    b.topIcon = "stop.fill";
    b.topTooltipText = "End meeting";
    b.bottomIcon = "pause.fill";
    b.bottomTooltipText = "Pause";
    return b;
}

// The root view over a real controller on virtual time, in a 376 x 128 host
// where it is docked at the right and sized as the controller asks.
class OrbRootViewTest : public ::testing::Test {
protected:
    // The controller and its QtAnimator share the manual scheduler, so one virtual clock drives
    // both state timers and animation.
    OrbRootViewTest() : host(QSize(376, 128)) {
        controller = OrbController::create(scheduler, std::make_shared<QtAnimator>(scheduler));
        controller->setIPCServer(server);
        controller->setWindowResizer(resizer);
        // Each resize the controller asks for re-docks the root at the host's right edge with the
        // requested size.
        resizer->onResize = [this](const RecordingResizer::Call& c) { dock(c.size); };
        root = host.place(new OrbRootView(controller, scheduler));
        // Docked at the crescent's size before show, matching the layout the controller starts in.
        dock(windowSize(OrbLayoutKind::crescent));
        host.show();
    }
    // Drops the callbacks still queued on the scheduler before the members are destroyed.
    ~OrbRootViewTest() override { scheduler->discardPending(); }

    // x = 376 - width: the expanded orb, 64 wide, sits at x 312, and a 376-wide panel sits at x 0.
    void dock(Size s) { root->setGeometry(376 - int(s.width), 0, int(s.width), int(s.height)); }

    // Builds a state_update message, lets fill add fields to it, and hands it to the controller's
    // handler in the same call.
    void update(OrbState state, const std::function<void(IPCStateUpdate&)>& fill = {}) {
        IPCStateUpdate u;
        u.type = "state_update";
        u.state = state;
        if (fill) fill(u);
        controller->handleStateUpdate(u);
    }
    // Lets the state change's slide and completion run out (well before any
    // of the controller's own timers).
    void settle() {
        clock.advance(1.0, 60);
        scheduler->advance(0.5);
        // processEvents does not deliver DeferredDelete events, so widgets scheduled for deletion
        // are only destroyed here, before layoutViews counts the children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The layout views now in the tree (also those sliding out).
    std::vector<QWidget*> layoutViews() const {
        std::vector<QWidget*> out;
        // The content widget is the current layout view's parent; every widget child of it counts,
        // the views still sliding out included.
        QWidget* content = root->layoutView() ? root->layoutView()->parentWidget() : nullptr;
        if (!content) return out;
        for (QObject* o : content->children())
            if (auto* w = qobject_cast<QWidget*>(o)) out.push_back(w);
        return out;
    }
    std::vector<std::string> clickEvents() {
        // Pending scheduler work runs first so that queued broadcasts reach the recording server
        // before its messages are read.
        scheduler->runPending();
        std::vector<std::string> out;
        for (const auto& m : server->messages())
            if (m.is_object() && m.value("type", "") == "log") {
                const std::string name = m.value("message", "");
                // rfind with start 0 only matches at the front, so this keeps the log messages
                // that begin with "orb.click.".
                if (name.rfind("orb.click.", 0) == 0) out.push_back(name);
            }
        return out;
    }
    // A point of the root view in host window coordinates.
    QPointF inRoot(double x, double y) const { return QPointF(root->x() + x, root->y() + y); }

    // Members are built in declaration order, so scheduler, server, resizer and the frame clock
    // exist before the constructor body uses them.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingBroadcaster> server = std::make_shared<RecordingBroadcaster>();
    std::shared_ptr<RecordingResizer> resizer = std::make_shared<RecordingResizer>();
    kit::ManualFrameClock clock;
    kit::FrameClock::Use use{clock};
    viewtest::Host host;
    std::shared_ptr<OrbController> controller;
    OrbRootView* root = nullptr;
};

// backToBackContent adds now and next titles and a start time to the update, which only the
// back-to-back state turns into its own panel.
struct ChoiceCase {
    OrbState state;
    bool backToBackContent;
    Choice choice;
};

class RootChoice : public OrbRootViewTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RootChoice, OneLayoutViewFitsTheState) {
    const ChoiceCase& c = GetParam();
    // The hover state comes from a hover action; crescentIdle is the starting state, so it needs
    // no update.
    if (c.state == OrbState::crescentHover) {
        controller->handleAction(OrbAction::hoverChanged(true));
    } else if (c.state != OrbState::crescentIdle) {
        update(c.state, [&](IPCStateUpdate& u) {
            u.title = "Title";
            if (c.backToBackContent) {
                u.currentMeetingTitle = "Now";
                u.nextMeetingTitle = "Next";
                u.nextStartTime = "2024-01-01T00:00:30Z";
            }
        });
    }
    settle();
    ASSERT_EQ(controller->model().state, c.state);
    // The static choice over the model and the root's live choice must agree.
    EXPECT_EQ(OrbRootView::chooseLayout(controller->model()), c.choice);
    EXPECT_EQ(root->layoutChoice(), c.choice);
    // After settle only one layout view is left, since views that slid out have been deleted.
    ASSERT_EQ(layoutViews().size(), 1u);
    QWidget* view = root->layoutView();
    switch (c.choice) {
        case Choice::crescent: EXPECT_NE(qobject_cast<CrescentOrbView*>(view), nullptr); break;
        case Choice::expanded: EXPECT_NE(qobject_cast<ExpandedOrbView*>(view), nullptr); break;
        case Choice::backToBackPanel: EXPECT_NE(dynamic_cast<BackToBackPanelView*>(view), nullptr); break;
        case Choice::panel: EXPECT_NE(dynamic_cast<PanelOrbView*>(view), nullptr); break;
    }
    // Against the right edge, centred vertically.
    EXPECT_EQ(view->geometry().right(), root->width() - 1);
    // Centred with integer division: a 128-high view in a 128-high root sits at y 0.
    EXPECT_EQ(view->y(), (root->height() - view->height()) / 2);
}

// The back-to-back state yields the back-to-back panel only with its content; without it the plain
// panel is chosen.
INSTANTIATE_TEST_SUITE_P(
    States, RootChoice,
    ::testing::Values(ChoiceCase{OrbState::crescentIdle, false, Choice::crescent},
                      ChoiceCase{OrbState::crescentHover, false, Choice::crescent},
                      ChoiceCase{OrbState::expandedReady, false, Choice::expanded},
                      ChoiceCase{OrbState::panelCaptureIntro, false, Choice::panel},
                      ChoiceCase{OrbState::expandedInMeeting, false, Choice::expanded},
                      ChoiceCase{OrbState::panelConfirmEndCapture, false, Choice::panel},
                      ChoiceCase{OrbState::panelDetectedInstantMeeting, false, Choice::panel},
                      ChoiceCase{OrbState::panelDetectedMatchedEngagement, false, Choice::panel},
                      ChoiceCase{OrbState::panelScheduledEngagementStart, false, Choice::panel},
                      ChoiceCase{OrbState::panelScheduledBackToBack, true, Choice::backToBackPanel},
                      ChoiceCase{OrbState::panelScheduledBackToBack, false, Choice::panel},
                      ChoiceCase{OrbState::panelNobodyCapturing, false, Choice::panel},
                      // Back-to-back content in another panel state changes nothing.
                      ChoiceCase{OrbState::panelNobodyCapturing, true, Choice::panel}));

// The panel's fields come from three places: the update's title, the state's dismiss and style
// functions, and the controller's effective primary icon.
TEST_F(OrbRootViewTest, ThePanelGetsTheModelAndTheStatesDismissAndStyle) {
    update(OrbState::panelDetectedInstantMeeting, [](IPCStateUpdate& u) {
        u.title = "Meeting detected";
        u.subtitle = "Zoom";
    });
    settle();
    auto* panel = dynamic_cast<PanelOrbView*>(root->layoutView());
    ASSERT_NE(panel, nullptr);
    const auto& f = panel->fields();
    EXPECT_EQ(f.panelContent.title, "Meeting detected");
    EXPECT_EQ(f.state, OrbState::panelDetectedInstantMeeting);
    EXPECT_EQ(f.showsDismissButton, showsDismissButton(OrbState::panelDetectedInstantMeeting));
    EXPECT_EQ(f.panelStyle, panelStyle(OrbState::panelDetectedInstantMeeting));
    EXPECT_EQ(f.primaryIcon, controller->effectivePrimaryButtonIcon());
    EXPECT_FALSE(f.isLoading);
}

// The expanded orb is first docked at 64 wide, so the root spans x 312..376 of the host.
TEST_F(OrbRootViewTest, ChangingLayoutSlidesTheOldViewOutAndTheNewOneInAlongTheSpring) {
    update(OrbState::expandedReady);
    settle();
    QWidget* expanded = root->layoutView();
    ASSERT_EQ(root->width(), 64);
    update(OrbState::panelCaptureIntro, [](IPCStateUpdate& u) { u.title = "Capturing"; });
    // The window widened before the change; the panel starts beyond the right edge.
    ASSERT_EQ(root->width(), 376);
    QWidget* panel = root->layoutView();
    ASSERT_NE(panel, expanded);
    // The panel starts one full width to the right, beyond the edge; the expanded orb is still at
    // rest at 312.
    EXPECT_EQ(panel->x(), 376);
    EXPECT_EQ(expanded->x(), 312);

    const AnimationCurve& spring = OrbAnimation::stateTransitionSpring();
    double t = 0;
    // The five steps add up to 0.3 s; at each step both positions follow the same spring value v:
    // at v = 0.5 the panel is at 188 and the orb at 344.
    for (double step : {0.02, 0.03, 0.05, 0.1, 0.1}) {
        clock.advance(step);
        t += step;
        const double v = spring.value(t);
        SCOPED_TRACE(t);
        // In: from 376 points to the right, to 0. Out: from 0 to 64 points to the right.
        EXPECT_NEAR(panel->x(), 376 * (1 - v), 0.5 + 1e-9);
        EXPECT_NEAR(expanded->x(), 312 + 64 * v, 0.5 + 1e-9);
        EXPECT_EQ(panel->y(), 0);
    }
    // The panel lies in front of the expanded orb while both move.
    EXPECT_GT(layoutViews().size(), 1u);
    // Once settled, the panel rests at 0 and the expanded view has been deleted.
    settle();
    EXPECT_EQ(panel->x(), 0);
    ASSERT_EQ(layoutViews().size(), 1u);
    EXPECT_EQ(layoutViews()[0], panel);
}

// Goes from a panel back to the expanded orb and looks 0.05 s into the slide, while both views are
// still in the tree.
TEST_F(OrbRootViewTest, ALeavingPanelStaysInFrontOfTheOrbComingBack) {
    update(OrbState::panelNobodyCapturing, [](IPCStateUpdate& u) { u.title = "Nobody"; });
    settle();
    QWidget* panel = root->layoutView();
    update(OrbState::expandedReady);
    clock.advance(0.05);
    const auto views = layoutViews();
    ASSERT_EQ(views.size(), 2u);
    // Later siblings are drawn in front.
    EXPECT_EQ(views.back(), panel);
    // The leaving panel stays in front, yet the root's current view is the incoming one.
    EXPECT_NE(root->layoutView(), panel);
}

// The crescent is the view the root holds from the start, with no update sent.
TEST_F(OrbRootViewTest, TheSameLayoutKeepsItsViewAndANewCrescentStartsAtRest) {
    QWidget* crescent = root->layoutView();
    // Hovering through the controller changes the state but not the layout, so the same crescent
    // view stays.
    controller->handleAction(OrbAction::hoverChanged(true));
    EXPECT_EQ(controller->model().state, OrbState::crescentHover);
    EXPECT_EQ(root->layoutView(), crescent);
    EXPECT_EQ(layoutViews().size(), 1u);

    // The pointer over the crescent: its own hover.
    host.moveTo(inRoot(60, 64));
    // (60, 64) lies within the crescent's 64-wide root, so the pointer gives the crescent its own
    // hover flag.
    EXPECT_TRUE(static_cast<CrescentOrbView*>(crescent)->isHovering());
    update(OrbState::expandedReady);
    settle();
    host.leave();
    // The leave comes before the return, so the new crescent is built with no pointer over it.
    update(OrbState::crescentIdle);
    settle();
    auto* again = qobject_cast<CrescentOrbView*>(root->layoutView());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isHovering());
}

TEST_F(OrbRootViewTest, TheShakeShiftsTheLayoutViewHorizontallyOnly) {
    update(OrbState::expandedReady);
    settle();
    QWidget* view = root->layoutView();
    // The offset is measured in root coordinates, so the test is not affected by where the root
    // itself is docked.
    const QPoint rest = view->mapTo(root, QPoint(0, 0));
    controller->triggerShake();
    // Each step moves linearly over 0.05 s: +8, -8, +4, -4, 0.
    const double expected[] = {4, 8, 0, -8, -2, 4, 0, -4, -2, 0};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        clock.advance(0.025);
        // Both clocks move together, since the shake may be driven by either.
        scheduler->advance(0.025);
        EXPECT_NEAR(root->drawnShakeOffset(), expected[i], 1e-6);
        const QPoint p = view->mapTo(root, QPoint(0, 0));
        // The widget moves by the offset rounded to whole points; its y never changes.
        EXPECT_EQ(p.x() - rest.x(), std::lround(expected[i]));
        EXPECT_EQ(p.y(), rest.y());
    }
    clock.advance(0.1);
    EXPECT_EQ(root->drawnShakeOffset(), 0);
    // Once the shake is over, the frame clock is no longer asked for frames.
    EXPECT_FALSE(clock.wantsFrames());
}

TEST_F(OrbRootViewTest, AHalfPointOfShakeIsOneDevicePixelAtTwiceThePixels) {
    update(OrbState::expandedReady);
    settle();
    const QImage rest = viewtest::render(*root, 2);
    controller->triggerShake();
    // The first step moves 8 points in 0.05 s: half a point after 1/320 s.
    clock.advance(0.05 / 16);
    ASSERT_NEAR(root->drawnShakeOffset(), 0.5, 1e-9);
    const QImage shaken = viewtest::render(*root, 2);
    // Everything one device pixel to the right, nothing else changed.
    int differing = 0;
    // Every third row is compared, each shaken pixel against the resting pixel one to its left,
    // within a tolerance of 2.
    for (int y = 0; y < rest.height(); y += 3)
        for (int x = 0; x + 1 < rest.width(); ++x)
            differing += !viewtest::near(shaken.pixelColor(x + 1, y), rest.pixelColor(x, y), 2);
    EXPECT_EQ(differing, 0);
    // The two images must still differ, or an unmoved drawing would pass the check above.
    EXPECT_NE(shaken, rest);
}

// evaluationCount counts how often the root re-reads the controller to rebuild its content.
TEST_F(OrbRootViewTest, OnlyTheObservedPropertiesReevaluateTheContent) {
    const int start = root->evaluationCount();
    // Setting the same resizer again emits a signal the root does not observe.
    controller->setWindowResizer(resizer);  // its own signal: not observed
    EXPECT_EQ(root->evaluationCount(), start);

    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonIcon = "calendar"; });
    const int afterUpdate = root->evaluationCount();
    EXPECT_GT(afterUpdate, start);
    auto* expanded = qobject_cast<ExpandedOrbView*>(root->layoutView());
    ASSERT_NE(expanded, nullptr);
    // The wire name "calendar" reaches the orb as a system icon.
    EXPECT_EQ(expanded->content().primaryIcon, OrbIcon::system("calendar"));

    // The animation's completion changes isAnimating, which is not observed.
    ASSERT_TRUE(controller->isAnimating());
    // The state update leaves an animation running; its end changes only isAnimating.
    settle();
    ASSERT_FALSE(controller->isAnimating());
    EXPECT_EQ(root->evaluationCount(), afterUpdate);

    controller->triggerShake();
    // A shake triggers exactly one re-evaluation.
    EXPECT_EQ(root->evaluationCount(), afterUpdate + 1);
}

TEST_F(OrbRootViewTest, TheExpandedPrimaryTooltipIsTheEffectiveOne) {
    std::vector<std::pair<std::string, Rect>> shown;
    int hidden = 0;
    // With handlers set, the root reports tooltips to the test instead of the controller's tooltip
    // window.
    root->setTooltipHandlers([&](const std::string& text, Rect frame) { shown.push_back({text, frame}); },
                             [&] { ++hidden; });
    update(OrbState::expandedReady);
    settle();
    host.moveTo(inRoot(32, 64));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Meet right now");
    // The frame is in the window content's coordinates.
    EXPECT_EQ(shown[0].second, (Rect{{double(root->x() + 13), 45}, {38, 38}}));
    host.leave();
    // Leaving the window hides the tooltip exactly once.
    EXPECT_EQ(hidden, 1);

    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonTooltip = "Capture now"; });
    settle();
    host.moveTo(inRoot(32, 64));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, "Capture now");

    // A panel's orb keeps the default whatever the override.
    host.leave();
    update(OrbState::panelNobodyCapturing, [](IPCStateUpdate& u) {
        u.title = "Nobody";
        u.primaryButtonTooltip = "Capture now";
    });
    settle();
    // A panel fills the 376-wide root, and its orb's centre sits at 312 + 32 = 344.
    host.moveTo(inRoot(344, 64));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].first, "Meet right now");
}

// Places the tooltip with the window content's height; screen = window coordinates.
class FakeOrbWindow final : public OrbPlatformWindow {
public:
    // Reports a 128-high window content and maps window coordinates to the screen unchanged.
    std::optional<double> contentHeight() const override { return 128; }
    Rect convertRectToScreen(Rect rect) const override { return rect; }
};

// No handlers are set on the root here, so hovers reach the controller, which builds its tooltip
// through the maker.
TEST_F(OrbRootViewTest, ByDefaultHoversGoToTheControllersTooltip) {
    auto window = std::make_shared<FakeOrbWindow>();
    std::shared_ptr<FakeTooltipWindow> tooltip;
    controller->setOrbWindow(window);
    controller->setTooltipWindowMaker([&](std::string_view text) {
        tooltip = std::make_shared<FakeTooltipWindow>(scheduler, text);
        return tooltip;
    });
    update(OrbState::expandedInMeeting, [](IPCStateUpdate& u) {
        u.expandedKind = "inMeeting";
        u.splitButtons = wireButtons();
    });
    settle();
    // (38, 37) is the upper half of the expanded orb, the in-meeting top split button.
    host.moveTo(inRoot(38, 37));
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->text(), "End meeting");
}

// The tooltip outlives no hover. A click makes the button load, and a
// loading button reports no hover change: the root view hides the tooltip it
// asked for when the pointer leaves the view, or when the button leaves the
// tree, and keeps it while the button stays under the pointer.
class RootTooltip : public OrbRootViewTest {
protected:
    RootTooltip() {
        controller->setOrbWindow(window);
        // The maker keeps the last tooltip it made in the fixture, so shown checks that one.
        controller->setTooltipWindowMaker([this](std::string_view text) {
            tooltip = std::make_shared<FakeTooltipWindow>(scheduler, text);
            return tooltip;
        });
    }
    // The ready orb's primary button hovered, its tooltip up, then clicked.
    void hoverAndClickPrimary() {
        update(OrbState::expandedReady);
        settle();
        host.moveTo(inRoot(32, 64));
        ASSERT_TRUE(shown());
        auto* expanded = qobject_cast<ExpandedOrbView*>(root->layoutView());
        ASSERT_NE(expanded, nullptr);
        // The root records which button asked for the shown tooltip.
        EXPECT_EQ(root->tooltipOwner(), expanded->primaryButton());
        host.click(inRoot(32, 64));
        // The click puts an action in flight, and the primary button starts loading.
        ASSERT_TRUE(controller->model().isActionInFlight);
        ASSERT_TRUE(expanded->primaryButton()->content().isLoading);
        EXPECT_TRUE(expanded->primaryButton()->isHovered()) << "a hovered button that loads keeps its hover";
    }
    // On screen and opaque after any fade would have ended.
    bool shown() {
        // Advances 0.2 s so that any fade has ended before on-screen state and alpha are read.
        scheduler->advance(0.2);
        return tooltip && tooltip->isOnScreen() && tooltip->alpha() == 1;
    }

    std::shared_ptr<FakeOrbWindow> window = std::make_shared<FakeOrbWindow>();
    std::shared_ptr<FakeTooltipWindow> tooltip;
};

TEST_F(RootTooltip, ThePointerLeavingTheViewHidesTheTooltipOfALoadingButton) {
    hoverAndClickPrimary();
    // (50, 110) is off the centred button but still inside the 64 x 128 orb.
    host.moveTo(inRoot(50, 110));  // off the button, still in the orb
    EXPECT_TRUE(shown()) << "the pointer is still in the orb";
    host.leave();
    EXPECT_FALSE(shown());
    // Leaving hides the tooltip and clears its owner.
    EXPECT_EQ(root->tooltipOwner(), nullptr);
}

TEST_F(RootTooltip, AnUpdateThatKeepsTheButtonUnderThePointerKeepsTheTooltip) {
    hoverAndClickPrimary();
    // The primary button stays in place under the pointer after this update, only its icon
    // changing.
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonIcon = "calendar"; });
    settle();
    EXPECT_TRUE(shown());
}

struct RemovalCase {
    const char* name;
    std::function<void(IPCStateUpdate&)> fill;  // of the first update, the ready orb without
    QPointF button;                             // the button hovered, in the root view
    OrbState next;
    std::function<void(IPCStateUpdate&)> nextFill;
};

// gtest uses this overload to print a case by its name.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class RootTooltipRemoval : public RootTooltip, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RootTooltipRemoval, AButtonLeavingTheTreeTakesItsTooltip) {
    const RemovalCase& c = GetParam();
    // A case with a fill starts from the in-meeting orb; without one, from the ready orb.
    update(c.fill ? OrbState::expandedInMeeting : OrbState::expandedReady, c.fill);
    settle();
    host.moveTo(inRoot(c.button.x(), c.button.y()));
    ASSERT_TRUE(shown());
    host.click(inRoot(c.button.x(), c.button.y()));
    ASSERT_TRUE(controller->model().isActionInFlight);
    ASSERT_TRUE(shown()) << "loading, under the pointer";
    // The pointer stays; the host's update removes the button.
    update(c.next, c.nextFill);
    // The tooltip is gone as soon as the update lands, before the slide ends.
    EXPECT_FALSE(shown()) << "as it begins to leave";
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(root->tooltipOwner(), nullptr);
}

// Each case starts from a hovered, loading button, and its update removes that button from the
// tree.
INSTANTIATE_TEST_SUITE_P(
    Updates, RootTooltipRemoval,
    ::testing::Values(
        // The in-meeting pair leaves the ready orb's centre free.
        RemovalCase{"primaryToSplit", {}, QPointF(32, 64), OrbState::expandedInMeeting,
                    [](IPCStateUpdate& u) {
                        u.expandedKind = "inMeeting";
                        u.splitButtons = wireButtons();
                    }},
        RemovalCase{"splitToPrimary",
                    [](IPCStateUpdate& u) {
                        u.expandedKind = "inMeeting";
                        u.splitButtons = wireButtons();
                    },
                    QPointF(38, 100), OrbState::expandedReady, {}},
        // Another layout: the expanded view slides out with the button.
        RemovalCase{"toCrescent", {}, QPointF(32, 64), OrbState::crescentIdle, {}}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// The expected event is the single click log the controller broadcasts.
struct ClickCase {
    const char* name;
    OrbState state;
    std::function<void(IPCStateUpdate&)> fill;
    QPointF point;  // in the root view, sized for the state's layout
    const char* event;
};

class RootClicks : public OrbRootViewTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(RootClicks, AClickOnTheRealWidgetReachesTheController) {
    const ClickCase& c = GetParam();
    if (c.state != OrbState::crescentIdle) update(c.state, c.fill);
    settle();
    // Cleared after settle, so only the click's messages are compared.
    server->clear();
    host.click(inRoot(c.point.x(), c.point.y()));
    EXPECT_EQ(clickEvents(), std::vector<std::string>{c.event});
}

// The in-meeting orb with both split buttons.
void inMeeting(IPCStateUpdate& u) {
    u.expandedKind = "inMeeting";
    u.splitButtons = wireButtons();
}

// In-meeting buttons plus the back-to-back content, as the back-to-back panel needs.
void backToBack(IPCStateUpdate& u) {
    inMeeting(u);
    u.currentMeetingTitle = "Now";
    u.nextMeetingTitle = "Next";
    u.nextStartTime = "2024-01-01T00:00:30Z";
}

// Points are in root coordinates: 64-wide layouts are hit near x 32..60, the 376-wide panels at 25
// for dismiss and at 344 or 350 for the orb.
INSTANTIATE_TEST_SUITE_P(
    Widgets, RootClicks,
    ::testing::Values(
        ClickCase{"crescent", OrbState::crescentIdle, {}, QPointF(60, 64), "orb.click.primary"},
        ClickCase{"crescentGlowStrip", OrbState::crescentIdle, {}, QPointF(38, 64), "orb.click.primary"},
        ClickCase{"expandedPrimary", OrbState::expandedReady, {}, QPointF(32, 64), "orb.click.primary"},
        ClickCase{"expandedTop", OrbState::expandedInMeeting, inMeeting, QPointF(38, 37), "orb.click.top_button"},
        ClickCase{"expandedBottom", OrbState::expandedInMeeting, inMeeting, QPointF(38, 91),
                  "orb.click.bottom_button"},
        ClickCase{"panelDismiss", OrbState::panelDetectedInstantMeeting,
                  [](IPCStateUpdate& u) { u.title = "Meeting detected"; }, QPointF(25, 64), "orb.click.dismiss"},
        ClickCase{"panelPrimary", OrbState::panelDetectedInstantMeeting,
                  [](IPCStateUpdate& u) { u.title = "Meeting detected"; }, QPointF(344, 64), "orb.click.primary"},
        ClickCase{"backToBackDismiss", OrbState::panelScheduledBackToBack,
                  backToBack,
                  QPointF(25, 64), "orb.click.dismiss"},
        ClickCase{"backToBackBottom", OrbState::panelScheduledBackToBack,
                  backToBack,
                  QPointF(350, 91), "orb.click.bottom_button"}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });


// However fast the host's updates come, the views build the newest layout at
// most once per frame and keep at most one view sliding out per slot.
class OrbRootViewBurstTest : public OrbRootViewTest {
protected:
    // Layout-alternating updates: expanded, panel, crescent, expanded, ...
    void alternate(int i) {
        // Cycles through three layouts; the title carries i, so the newest update can be
        // recognised: 28 % 3 = 1, a panel.
        static const OrbState states[] = {OrbState::expandedReady, OrbState::panelNobodyCapturing,
                                          OrbState::crescentIdle};
        update(states[i % 3], [i](IPCStateUpdate& u) { u.title = "Update " + std::to_string(i); });
    }
    // Only visible views count; hidden views may remain in the tree.
    std::vector<QWidget*> visibleLayoutViews() const {
        std::vector<QWidget*> out;
        for (QWidget* w : layoutViews())
            if (w->isVisible()) out.push_back(w);
        return out;
    }
};

TEST_F(OrbRootViewBurstTest, ABurstWithinOneFrameBuildsOnceAndTheNewestLayoutAtTheNextFrame) {
    settle();
    QWidget* crescent = root->layoutView();
    // 29 updates arrive in one frame: the first, expanded, is built at once, and the crescent
    // begins to slide out.
    for (int i = 0; i <= 28; ++i) alternate(i);  // ends on a panel
    // The first change was built at once; the rest wait for the next frame.
    EXPECT_EQ(root->layoutChoice(), Choice::expanded);
    EXPECT_EQ(visibleLayoutViews().size(), 2u);
    EXPECT_TRUE(kit::MoveTransition::of(crescent)->isRemoving());

    // One frame later only the newest update is built: the panel titled "Update 28".
    clock.advance(1.0 / 60);
    EXPECT_EQ(root->layoutChoice(), Choice::panel);
    auto* panel = dynamic_cast<PanelOrbView*>(root->layoutView());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fields().panelContent.title, "Update 28");
    // The panel came in along the state change's spring, from beyond the right edge.
    EXPECT_GT(panel->x(), 0);
    settle();
    ASSERT_EQ(visibleLayoutViews().size(), 1u);
    EXPECT_EQ(visibleLayoutViews()[0], panel);
    EXPECT_EQ(panel->x(), 0);
}

// One update per frame through twelve frames; after each, the views that are not current must all
// be leaving.
TEST_F(OrbRootViewBurstTest, AtMostOneViewSlidesOutOfEachSlot) {
    settle();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        alternate(i);
        clock.advance(1.0 / 60);
        std::map<int, int> leaving;  // by layout kind
        for (QWidget* w : visibleLayoutViews()) {
            if (w == root->layoutView()) continue;
            ASSERT_TRUE(kit::MoveTransition::of(w)->isRemoving());
            // Kinds by class: 0 for crescent, 1 for expanded, 2 for either panel.
            const int kind = qobject_cast<CrescentOrbView*>(w) ? 0 : qobject_cast<ExpandedOrbView*>(w) ? 1 : 2;
            ++leaving[kind];
        }
        // Each kind has exactly one leaving view, never more.
        for (const auto& [kind, count] : leaving) EXPECT_EQ(count, 1) << "kind " << kind;
    }
    settle();
    EXPECT_EQ(visibleLayoutViews().size(), 1u);
    // After settling, one view is left, and the root's choice matches the choice for the final
    // model.
    EXPECT_EQ(root->layoutChoice(), OrbRootView::chooseLayout(controller->model()));
}

}  // namespace
}  // namespace orb

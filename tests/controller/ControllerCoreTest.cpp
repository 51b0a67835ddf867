/*
 * Tests OrbController's core behaviour on virtual time through the ControllerTest fixture.
 * `update` feeds host state updates and `click` feeds user actions. Each test then reads the
 * results back from the fixture's timeline of resizes and state changes, the resizer's recorded
 * calls, the animator's current curve, and the log and action lines. Those lines reach the
 * recording server only after posted work runs. Scheduler advances are in seconds, while timeline
 * stamps are rounded milliseconds from the start.
 */
#include "ControllerFixture.h"

namespace orb {
namespace {

using Strings = std::vector<std::string>;

// The closing click checks the default event context: with no update received, the primary tap
// carries no ids, reports in_meeting_context as false and capture_mode as paused.
TEST_F(ControllerTest, StartsCollapsedWithTheInitialViewModel) {
    const OrbViewModel& m = controller->model();
    EXPECT_EQ(m.state, OrbState::crescentIdle);
    EXPECT_EQ(m.captureMode, CaptureMode::paused);
    EXPECT_EQ(m.expandedKind, ExpandedKind::ready);
    EXPECT_EQ(m.splitButtons, (SplitButtonsModel{OrbIcon::system("stop.fill"), "End Meeting", false,
                                                 OrbIcon::waveform(), "Pause Capture", false}));
    EXPECT_EQ(m.panelContent.title, "");
    // The subtitle is an engaged optional holding an empty string rather than nullopt; the two
    // compare unequal here.
    EXPECT_EQ(m.panelContent.subtitle, std::optional<std::string>(""));
    EXPECT_FALSE(m.panelContent.attendees.has_value());
    EXPECT_FALSE(m.panelContent.startTime.has_value());
    EXPECT_FALSE(m.backToBackContent.has_value());
    EXPECT_FALSE(m.isActionInFlight);
    EXPECT_EQ(controller->shakeOffset(), 0);
    EXPECT_FALSE(controller->isAnimating());
    // The collapsed idle state arms no timer at all, so nothing is pending before the first
    // update.
    EXPECT_EQ(scheduler->pendingCount(), 0u);  // no timer
    // No ids and no meeting context.
    click(OrbAction::primaryButtonTapped());
    auto e = eventsNamed(OrbEvent::clickPrimary);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(contextOf(e[0]), (TextMap{{"button", "primary"},
                                        {"state", "crescentIdle"},
                                        {"in_meeting_context", "false"},
                                        {"capture_mode", "paused"}}));
}

// Without an update the tooltip has a built-in text, and each state has its own built-in icon. The
// host's primaryButtonIcon then overrides it in every state.
TEST_F(ControllerTest, EffectivePrimaryButtonFollowsTheHostsOverrides) {
    EXPECT_EQ(controller->effectivePrimaryButtonTooltip(), "Meet right now");
    update(OrbState::expandedReady);
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system("bolt.fill"));
    update(OrbState::panelNobodyCapturing);
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system("play.fill"));

    for (OrbState s : allOrbStates()) {
        update(s, [](IPCStateUpdate& u) { u.primaryButtonIcon = "waveform"; });
        EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::waveform()) << rawValue(s);
    }
    // Override matching is case-sensitive: only the exact string "waveform" maps to the waveform
    // icon, and any other text, even an empty string, becomes a system icon of that name instead
    // of falling back to the built-in one.
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonIcon = "Waveform"; });
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system("Waveform"));
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonIcon = ""; });
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system(""));
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonTooltip = ""; });
    EXPECT_EQ(controller->effectivePrimaryButtonTooltip(), "");
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.primaryButtonTooltip = "Go"; });
    EXPECT_EQ(controller->effectivePrimaryButtonTooltip(), "Go");
}

// The signals count changes of the override, not updates. A repeated identical override fires
// once, and the tooltip signal never fires because no update sets a tooltip.
TEST_F(ControllerTest, OverrideSignalsFireOnlyWhenTheOverrideChanges) {
    int icon = 0, tooltip = 0;
    auto a = controller->primaryButtonIconOverrideChanged.connect([&] { ++icon; });
    auto b = controller->primaryButtonTooltipOverrideChanged.connect([&] { ++tooltip; });
    auto withIcon = [](IPCStateUpdate& u) { u.primaryButtonIcon = "calendar"; };
    update(OrbState::expandedReady, withIcon);
    update(OrbState::expandedReady, withIcon);
    EXPECT_EQ(icon, 1);
    EXPECT_EQ(tooltip, 0);
    // An update with no icon clears the override, and clearing counts as a change, so the count
    // reaches 2.
    update(OrbState::expandedReady);
    EXPECT_EQ(icon, 2);
}

// MARK: transitions and the window

TEST_F(ControllerTest, WideningResizesBeforeTheStateChanges) {
    // Widening to the 376x128 panel resizes first, unanimated and at the same virtual instant as
    // the state change. The transition is logged at info level both as an event and as a text
    // line, with its context printed as key=value pairs in sorted key order.
    update(OrbState::panelDetectedInstantMeeting);
    EXPECT_EQ(timeline, (Strings{"resize 376x128 at 0ms", "state panelDetectedInstantMeeting at 0ms"}));
    ASSERT_EQ(resizer->calls().size(), 1u);
    EXPECT_FALSE(resizer->calls()[0].animate);
    auto t = eventsNamed(OrbEvent::stateTransition);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["level"], "info");
    EXPECT_EQ(contextOf(t[0]), (TextMap{{"from_state", "crescentIdle"},
                                        {"to_state", "panelDetectedInstantMeeting"},
                                        {"layout", "panel"},
                                        {"trigger", "ipc"}}));
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info,
                                  "orb.state.transition from_state=crescentIdle layout=panel "
                                  "to_state=panelDetectedInstantMeeting trigger=ipc"));
}

TEST_F(ControllerTest, NarrowingResizesExactlyTwoTenthsOfASecondAfterTheStateChange) {
    // Advancing one second first makes the timeline stamps start at 1000ms. In the confirm panel
    // the bottom button cancels back to expandedInMeeting.
    update(OrbState::panelConfirmEndCapture);
    timeline.clear();
    scheduler->advance(1);
    click(OrbAction::bottomButtonTapped());  // Cancel
    EXPECT_EQ(timeline, (Strings{"state expandedInMeeting at 1000ms"}));
    // The shrink to 64x128 is due 0.2 s after the state change: after 0.199 s nothing has
    // happened, and the last 0.001 s brings the resize at 1200ms.
    scheduler->advance(0.199);
    EXPECT_EQ(timeline.size(), 1u);
    scheduler->advance(0.001);
    EXPECT_EQ(timeline, (Strings{"state expandedInMeeting at 1000ms", "resize 64x128 at 1200ms"}));
    EXPECT_FALSE(resizer->calls().back().animate);
}

// Crescent and expanded layouts share a width, so none of these three transitions resizes. A
// same-state update is still logged as a transition, which is why there are three of them.
TEST_F(ControllerTest, SameWidthChangesNeverResize) {
    click(OrbAction::primaryButtonTapped());  // crescentIdle -> expandedReady
    update(OrbState::expandedReady);          // expandedReady -> expandedReady
    update(OrbState::crescentIdle);
    scheduler->advance(5);
    EXPECT_TRUE(resizer->calls().empty());
    auto t = eventsNamed(OrbEvent::stateTransition);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(contextOf(t[1])["from_state"], "expandedReady");
    EXPECT_EQ(contextOf(t[1])["to_state"], "expandedReady");
}

TEST_F(ControllerTest, WithoutAWindowControllerTheStateStillChanges) {
    // An empty resizer is allowed: the state and its transition event proceed without any window
    // call.
    controller->setWindowResizer({});
    update(OrbState::panelNobodyCapturing);
    EXPECT_EQ(state(), OrbState::panelNobodyCapturing);
    EXPECT_EQ(eventsNamed(OrbEvent::stateTransition).size(), 1u);
    update(OrbState::crescentIdle);
    scheduler->advance(1);
    EXPECT_TRUE(resizer->calls().empty());

    auto gone = std::make_shared<RecordingResizer>();
    controller->setWindowResizer(gone);
    gone.reset();  // held weakly: nothing keeps it
    // The getter reports nullptr once the only strong owner is gone, and a later widening update
    // still changes the state.
    EXPECT_EQ(controller->windowResizer(), nullptr);
    update(OrbState::panelNobodyCapturing);
    EXPECT_EQ(state(), OrbState::panelNobodyCapturing);
}

// Setting the same resizer again does not notify, and neither does a second empty one. Only the
// switch to `other` and the first switch to empty count, giving 2.
TEST_F(ControllerTest, WindowResizerSignalFiresOnlyForAnotherObject) {
    int notes = 0;
    auto c = controller->windowResizerChanged.connect([&] { ++notes; });
    controller->setWindowResizer(resizer);
    EXPECT_EQ(notes, 0);
    auto other = std::make_shared<RecordingResizer>();
    controller->setWindowResizer(other);
    EXPECT_EQ(notes, 1);
    controller->setWindowResizer({});
    controller->setWindowResizer({});
    EXPECT_EQ(notes, 2);
}

TEST_F(ControllerTest, TheStateChangesInsideTheSpringAndAnimatesUntilItSettles) {
    std::optional<AnimationCurve> during;
    auto c = controller->modelChanged.connect([&] {
        // The first model change that shows expandedReady is captured together with the curve
        // active at that moment. This proves the state is written inside the spring rather than
        // before or after it.
        if (state() == OrbState::expandedReady && !during) during = animator->current();
    });
    std::vector<std::string> animating;
    auto d = controller->isAnimatingChanged.connect(
        [&] { animating.push_back((controller->isAnimating() ? "on at " : "off at ") + at()); });

    click(OrbAction::primaryButtonTapped());
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(*during, OrbAnimation::stateTransitionSpring());
    EXPECT_TRUE(controller->isAnimating());

    // isAnimating turns off exactly at the spring's settle time: 1 ms earlier it is still on, and
    // the timeline entry is that time rounded to milliseconds.
    const double settle = OrbAnimation::stateTransitionSpring().settleTime();
    scheduler->advance(settle - 0.001);
    EXPECT_TRUE(controller->isAnimating());
    scheduler->advance(0.001);
    EXPECT_FALSE(controller->isAnimating());
    EXPECT_EQ(animating, (Strings{"on at 0ms", "off at " + std::to_string(std::llround(settle * 1000)) + "ms"}));
}

// A second transition at 0.1 s starts a new spring, yet isAnimating goes off when the first one
// completes at `settle`, before the second has settled.
TEST_F(ControllerTest, OverlappingTransitionsStopAnimatingAtTheFirstCompletion) {
    const double settle = OrbAnimation::stateTransitionSpring().settleTime();
    update(OrbState::expandedReady);
    scheduler->advance(0.1);
    update(OrbState::panelNobodyCapturing);
    scheduler->advance(settle - 0.1);
    EXPECT_FALSE(controller->isAnimating());
}

// The window must not be narrowed under a state that has meanwhile gone wide again.
TEST_F(ControllerTest, ALateShrinkNeverNarrowsBelowTheCurrentLayout) {
    // The narrowing at 1000ms schedules a shrink for 1200ms. The wide state at 1100ms resizes
    // again before changing state, and the pending shrink never narrows the window: the last call
    // is still 376x128.
    update(OrbState::panelDetectedInstantMeeting);
    scheduler->advance(1);
    timeline.clear();
    update(OrbState::expandedReady);                // narrowing: shrink due at 1.2 s
    scheduler->advance(0.1);
    update(OrbState::panelDetectedMatchedEngagement);  // wide again at 1.1 s
    scheduler->advance(1);
    EXPECT_EQ(timeline, (Strings{"state expandedReady at 1000ms", "resize 376x128 at 1100ms",
                                 "state panelDetectedMatchedEngagement at 1100ms"}));
    EXPECT_EQ(resizer->calls().back().size, (Size{376, 128}));
}

// The single resize comes at 1200ms, 0.2 s after the first narrowing. The second narrowing at
// 1100ms does not push it back to 1300ms.
TEST_F(ControllerTest, TwoNarrowingsWithinTheDelayResizeOnce) {
    update(OrbState::panelDetectedInstantMeeting);
    scheduler->advance(1);
    timeline.clear();
    update(OrbState::expandedReady);
    scheduler->advance(0.1);
    update(OrbState::crescentIdle);
    scheduler->advance(1);
    EXPECT_EQ(timeline, (Strings{"state expandedReady at 1000ms", "state crescentIdle at 1100ms",
                                 "resize 64x128 at 1200ms"}));
}

// After the posted hand-overs run, only timers remain pending: the 10 s dismiss, the 0.2 s shrink
// and the spring completion. Once the fixture lets go, the controller expires at once, and
// advancing past every timer makes no resize.
TEST_F(ControllerTest, DelayedWorkHoldsTheControllerWeakly) {
    update(OrbState::panelDetectedInstantMeeting);  // 10 s dismiss timer
    update(OrbState::expandedReady);                // 0.2 s shrink, spring completion
    scheduler->runPending();                        // hand the lines over
    std::weak_ptr<OrbController> weak = controller;
    stateWatch.disconnect();
    controller.reset();
    EXPECT_TRUE(weak.expired());
    const auto before = resizer->calls().size();
    scheduler->advance(20);
    EXPECT_EQ(resizer->calls().size(), before);
}

// MARK: the shake

TEST_F(ControllerTest, ShakeStepsThroughItsOffsetsInLinearSteps) {
    std::vector<std::pair<std::string, double>> steps;
    bool allLinear = true;
    auto c = controller->shakeOffsetChanged.connect([&] {
        steps.emplace_back(at(), controller->shakeOffset());
        allLinear = allLinear && animator->current() == AnimationCurve::linear(0.05);
    });
    controller->triggerShake();
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Triggering shake animation"));
    scheduler->advance(1);
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, double>>{
                         {"0ms", 8}, {"50ms", -8}, {"100ms", 4}, {"150ms", -4}, {"200ms", 0}}));
    EXPECT_TRUE(allLinear);
}

// Unlike timers, a running shake keeps the controller alive. At 150ms, with one step left, it has
// not expired, and after the final zero at 200ms it has. A raw pointer reads the offset because
// `controller` is reset.
TEST_F(ControllerTest, ShakeRunsToItsEndEvenWhenNothingElseHoldsTheController) {
    std::vector<double> offsets;
    OrbController* orb = controller.get();
    auto c = controller->shakeOffsetChanged.connect([&] { offsets.push_back(orb->shakeOffset()); });
    controller->triggerShake();
    scheduler->runPending();
    std::weak_ptr<OrbController> weak = controller;
    stateWatch.disconnect();
    controller.reset();
    scheduler->advance(0.15);
    EXPECT_FALSE(weak.expired());
    scheduler->advance(0.05);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(offsets, (std::vector<double>{8, -8, 4, -4, 0}));
}

// Each shake keeps its own sequence. The second starts at 75ms and steps at 75, 125, 175, 225 and
// 275ms, so the first one's zero at 200ms is followed by the second's -4.
TEST_F(ControllerTest, TwoShakesInterleaveAndEachEndsAtZero) {
    std::vector<std::pair<std::string, double>> steps;
    auto c = controller->shakeOffsetChanged.connect(
        [&] { steps.emplace_back(at(), controller->shakeOffset()); });
    controller->triggerShake();
    scheduler->advance(0.075);
    controller->triggerShake();
    scheduler->advance(1);
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, double>>{{"0ms", 8},
                                                                  {"50ms", -8},
                                                                  {"75ms", 8},  // the second shake begins
                                                                  {"100ms", 4},
                                                                  {"125ms", -8},
                                                                  {"150ms", -4},
                                                                  {"175ms", 4},
                                                                  {"200ms", 0},  // the first one ends
                                                                  {"225ms", -4},
                                                                  {"275ms", 0}}));
}

// A write that leaves a value equal notifies nobody: a second shake 25 ms
// behind the first always writes the value the first has just set.
TEST_F(ControllerTest, EqualWritesNotifyNobody) {
    int shakeNotes = 0, animatingNotes = 0;
    auto a = controller->shakeOffsetChanged.connect([&] { ++shakeNotes; });
    auto b = controller->isAnimatingChanged.connect([&] { ++animatingNotes; });
    controller->triggerShake();
    scheduler->advance(0.025);
    controller->triggerShake();
    scheduler->advance(1);
    EXPECT_EQ(shakeNotes, 5);
    EXPECT_EQ(controller->shakeOffset(), 0);

    // Both shakes change isAnimating at no point. The two transitions overlap in one animation, so
    // only one "on" and one "off" are counted.
    update(OrbState::expandedReady);
    update(OrbState::panelNobodyCapturing);  // still animating: no second "on"
    scheduler->advance(1);
    EXPECT_EQ(animatingNotes, 2);
}

// MARK: timers

TEST_F(ControllerTest, ExpandedReadyCollapsesAfterExactlyTwoAndAHalfSeconds) {
    // Both the tap that expands and the timer that collapses after 2.5 s are logged with trigger
    // "local".
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(state(), OrbState::expandedReady);
    scheduler->advance(2.499);
    EXPECT_EQ(state(), OrbState::expandedReady);
    scheduler->advance(0.001);
    EXPECT_EQ(state(), OrbState::crescentIdle);
    auto t = eventsNamed(OrbEvent::stateTransition);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(contextOf(t[0]), (TextMap{{"from_state", "crescentIdle"}, {"to_state", "expandedReady"},
                                        {"layout", "expanded"}, {"trigger", "local"}}));
    EXPECT_EQ(contextOf(t[1])["to_state"], "crescentIdle");
    EXPECT_EQ(contextOf(t[1])["trigger"], "local");
}

TEST_F(ControllerTest, OnlyTheNewestTimerFires) {
    // Each arming replaces the previous timer. The first collapse, due at 10 s, does not fire, and
    // the one armed by Cancel at 5 s collapses at 15 s. In the following 60 s there is no further
    // collapse.
    update(OrbState::expandedInMeeting);  // paused: collapse due at 10 s
    scheduler->advance(5);
    click(OrbAction::topButtonTapped());     // confirm panel
    click(OrbAction::bottomButtonTapped());  // Cancel: collapse due at 15 s
    scheduler->advance(5);
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    scheduler->advance(4.999);
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    scheduler->advance(0.001);
    EXPECT_EQ(state(), OrbState::crescentIdle);
    scheduler->advance(60);
    int collapses = 0;
    for (auto& e : eventsNamed(OrbEvent::stateTransition))
        collapses += contextOf(e)["to_state"] == "crescentIdle";
    EXPECT_EQ(collapses, 1);
}

TEST_F(ControllerTest, InMeetingFromTheCrescentCollapsesAfterTenSecondsOnlyWhilePaused) {
    // Dismissing an expanded state that is not a panel returns to the crescent but keeps the
    // meeting context. Hovering and tapping therefore re-expands to expandedInMeeting instead of
    // expandedReady.
    update(OrbState::expandedInMeeting);      // meeting context
    click(OrbAction::dismissTapped());        // not a panel: back to the crescent, context kept
    click(OrbAction::hoverChanged(true));
    EXPECT_EQ(state(), OrbState::crescentHover);
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    EXPECT_EQ(controller->model().expandedKind, ExpandedKind::inMeeting);
    scheduler->advance(9.999);
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    scheduler->advance(0.001);
    EXPECT_EQ(state(), OrbState::crescentIdle);

    // With the capture mode set to capturing, the same re-expansion arms no collapse, and the
    // state holds for 60 s.
    update(OrbState::expandedInMeeting, [](IPCStateUpdate& u) { u.captureMode = "capturing"; });
    click(OrbAction::dismissTapped());
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    scheduler->advance(60);
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
}

// The intro panel moves locally to expandedInMeeting after 4 s. Because capture is paused, it then
// collapses 10 s later, 14 s after the update.
TEST_F(ControllerTest, CaptureIntroExpandsAfterFourSecondsThenCollapsesAfterTenWhenPaused) {
    update(OrbState::panelCaptureIntro, [](IPCStateUpdate& u) { u.captureMode = "paused"; });
    scheduler->advance(3.999);
    EXPECT_EQ(state(), OrbState::panelCaptureIntro);
    scheduler->advance(0.001);
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    auto t = eventsNamed(OrbEvent::stateTransition);
    EXPECT_EQ(contextOf(t.back())["trigger"], "local");
    scheduler->advance(9.999);
    EXPECT_EQ(state(), OrbState::expandedInMeeting);
    scheduler->advance(0.001);
    EXPECT_EQ(state(), OrbState::crescentIdle);
}

// An update of another state within the 4 s cancels the intro timer. The back-to-back panel then
// neither changes state nor sends an action in 60 s.
TEST_F(ControllerTest, AnyUpdateWithinFourSecondsCancelsTheIntroTimer) {
    update(OrbState::panelCaptureIntro);
    scheduler->advance(3);
    update(OrbState::panelScheduledBackToBack);
    scheduler->advance(60);
    EXPECT_EQ(state(), OrbState::panelScheduledBackToBack);
    EXPECT_TRUE(actions().empty());
}

TEST_F(ControllerTest, DetectedAndNobodyCapturingPanelsAskToDismissAfterTenSeconds) {
    for (OrbState s : {OrbState::panelDetectedInstantMeeting, OrbState::panelDetectedMatchedEngagement,
                       OrbState::panelNobodyCapturing}) {
        // Clearing per state means each iteration counts only its own dismiss request.
        clearSent();
        update(s);
        scheduler->advance(9.999);
        EXPECT_TRUE(actions().empty()) << rawValue(s);
        scheduler->advance(0.001);
        // At 10 s the controller sends one action line with exactly these two members and leaves
        // its state unchanged.
        auto a = actions();
        ASSERT_EQ(a.size(), 1u) << rawValue(s);
        EXPECT_EQ(members(a[0]), (TextMap{{"type", "action"}, {"action", "dismiss"}}));
        EXPECT_EQ(state(), s);  // the host answers with the next update
    }
}

// Each update is logged both as received and as a transition, and rearms the dismiss timer. The
// request comes 10 s after the second update, at 15 s, not at 10 s.
TEST_F(ControllerTest, ASecondUpdateOfTheSameStateReplacesTheDismissTimer) {
    update(OrbState::panelNobodyCapturing);
    scheduler->advance(5);
    update(OrbState::panelNobodyCapturing);
    EXPECT_EQ(eventsNamed(OrbEvent::ipcStateUpdateReceived).size(), 2u);
    EXPECT_EQ(eventsNamed(OrbEvent::stateTransition).size(), 2u);
    scheduler->advance(9.999);
    EXPECT_TRUE(actions().empty());
    scheduler->advance(0.001);
    EXPECT_EQ(actions().size(), 1u);
}

struct ScheduledStartCase {
    const char* startTime;  // relative to the scheduler's epoch, 2024-01-01T00:00:00Z
    // Seconds from the update until the dismiss request, or nullopt when none is ever sent.
    std::optional<double> firesAfter;
};

// The delay is the start time plus 120 s minus now, clamped to at least 1 s. For a start 90 s ago
// that is 120 - 90 = 30 s, and for one a minute ahead 60 + 120 = 180 s. For starts five or ten
// minutes ago the result is negative and becomes 1 s.
TEST_F(ControllerTest, ScheduledStartDismissesTwoMinutesAfterTheStartButNotBeforeOneSecond) {
    const std::vector<ScheduledStartCase> cases = {
        {"2023-12-31T23:55:00Z", 1.0},      // 5 minutes ago
        {"2023-12-31T23:50:00Z", 1.0},      // 10 minutes ago
        {"2024-01-01T00:01:00Z", 180.0},    // 1 minute ahead
        {"2023-12-31T23:58:30Z", 30.0},     // 90 s ago
        {"2024-01-01T00:01:00", std::nullopt},  // no zone: no start time, no timer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startTime);
        // A fresh scheduler and controller per case make each delay count from the scheduler's
        // epoch, and keep timers from leaking between cases.
        auto s = std::make_shared<ManualScheduler>();
        auto orb = OrbController::create(s, std::make_shared<TestAnimator>(s));
        auto host = std::make_shared<RecordingBroadcaster>();
        orb->setIPCServer(host);
        IPCStateUpdate u = makeUpdate(OrbState::panelScheduledEngagementStart);
        u.startTime = c.startTime;
        orb->handleStateUpdate(u);
        // Posted work runs first because action lines reach the broadcaster only through it.
        auto dismissals = [&] {
            s->runPending();
            int n = 0;
            for (auto& m : host->messages()) n += m.value("action", "") == "dismiss";
            return n;
        };
        if (c.firesAfter) {
            s->advance(*c.firesAfter - 0.001);
            EXPECT_EQ(dismissals(), 0);
            s->advance(0.001);
            EXPECT_EQ(dismissals(), 1);
        } else {
            s->advance(1000);
            EXPECT_EQ(dismissals(), 0);
        }
        // Dropping this case's pending work releases the controller it holds.
        s->discardPending();
    }
    // The fixture's own controller, given an update with no start time at all, never asks to
    // dismiss.
    update(OrbState::panelScheduledEngagementStart);  // no start time at all
    scheduler->advance(1000);
    EXPECT_TRUE(actions().empty());
}

}  // namespace
}  // namespace orb

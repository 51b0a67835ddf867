/*
 * Drives the orb controller through the ControllerTest fixture with button clicks, then checks
 * which messages each click emits and which state results. A table gives every pair of the 11
 * states and 4 buttons one outcome. The click either sends an action line with exact members,
 * changes the state locally, or is logged as unhandled and falls back to crescentIdle. The main
 * test replays each row after a fresh update carrying all ids. The other tests pin down what the
 * unhandled recovery keeps and forgets, and which pending timers a click cancels or leaves
 * running. They also check the end-capture confirmation panel, the buttons Cancel restores per
 * capture mode, and hover writing the state directly.
 */
#include "ControllerFixture.h"

namespace orb {
namespace {

enum class Button { primary, top, bottom, dismiss };

// The return after the switch is reached only for a value outside the enum; it gives every path a
// return.
OrbAction actionOf(Button b) {
    switch (b) {
        case Button::primary: return OrbAction::primaryButtonTapped();
        case Button::top: return OrbAction::topButtonTapped();
        case Button::bottom: return OrbAction::bottomButtonTapped();
        case Button::dismiss: return OrbAction::dismissTapped();
    }
    return OrbAction::dismissTapped();
}

const char* nameOf(Button b) {
    switch (b) {
        case Button::primary: return "primary";
        case Button::top: return "top";
        case Button::bottom: return "bottom";
        case Button::dismiss: return "dismiss";
    }
    return "";
}

// The returned event name is what the test expects as the first message after any click.
std::string_view clickEventOf(Button b) {
    switch (b) {
        case Button::primary: return OrbEvent::clickPrimary;
        case Button::top: return OrbEvent::clickTopButton;
        case Button::bottom: return OrbEvent::clickBottomButton;
        case Button::dismiss: return OrbEvent::clickDismiss;
    }
    return {};
}

// What one click does: send an action with exactly these members, change the
// state locally, or count as unhandled.
struct Outcome {
    // `action` is used only by send outcomes and `to` only by local ones. The target of an
    // unhandled outcome is fixed at crescentIdle and checked in the test.
    enum class Kind { send, local, unhandled } kind;
    TextMap action;  // send: the members of the action line
    OrbState to = OrbState::crescentIdle;

    // Adding "type" here lets the expected map be compared with all members of the sent line, not
    // only the action fields.
    static Outcome send(TextMap members) {
        members["type"] = "action";
        return Outcome{Kind::send, std::move(members)};
    }
    static Outcome local(OrbState s) { return Outcome{Kind::local, {}, s}; }
    static Outcome unhandled() { return Outcome{Kind::unhandled, {}}; }
};

// captureMode is passed as the wire string to the fixture's update, so a row can run the same
// state in "paused" or "capturing".
struct Row {
    OrbState state;
    const char* captureMode;
    Button button;
    Outcome outcome;
};

std::vector<Row> buttonTable() {
    using S = OrbState;
    using B = Button;
    const Outcome unhandled = Outcome::unhandled();
    const Outcome dismiss = Outcome::send({{"action", "dismiss"}});
    const Outcome collapse = Outcome::local(S::crescentIdle);
    const Outcome engagement =
        Outcome::send({{"action", "capture_engagement"}, {"meetingId", "m1"}, {"calendarEventId", "c1"}});
    const Outcome instant = Outcome::send({{"action", "capture_instant_meeting"}});
    // nextIds has no action of its own; withAction copies it and sets one, giving the back-to-back
    // top and bottom rows the same next ids under different actions.
    const Outcome nextIds = Outcome::send({{"nextMeetingId", "m2"}, {"nextCalendarEventId", "c2"}});
    auto withAction = [](Outcome o, const char* action) {
        o.action["action"] = action;
        return o;
    };
    const Outcome resume = Outcome::send({{"action", "resume_capture"}, {"meetingId", "m1"}});
    const Outcome pause = Outcome::send({{"action", "pause_capture"}});
    const Outcome confirm = Outcome::local(S::panelConfirmEndCapture);

    std::vector<Row> rows;
    // Both crescent states behave alike: primary expands locally, dismiss collapses locally, and
    // top and bottom are unhandled.
    for (S s : {S::crescentIdle, S::crescentHover}) {
        rows.push_back({s, "paused", B::primary, Outcome::local(S::expandedReady)});
        rows.push_back({s, "paused", B::top, unhandled});
        rows.push_back({s, "paused", B::bottom, unhandled});
        rows.push_back({s, "paused", B::dismiss, collapse});
    }
    rows.push_back({S::expandedReady, "paused", B::primary, engagement});
    rows.push_back({S::expandedReady, "paused", B::top, unhandled});
    rows.push_back({S::expandedReady, "paused", B::bottom, unhandled});
    rows.push_back({S::expandedReady, "paused", B::dismiss, collapse});
    // Only these two states get a "capturing" row, because in them the bottom button's action
    // depends on capture mode: it resumes when paused and pauses when capturing. The repeated
    // state and button pair is harmless because coverage is counted in a set.
    for (S s : {S::panelCaptureIntro, S::expandedInMeeting}) {
        rows.push_back({s, "paused", B::primary, unhandled});
        rows.push_back({s, "paused", B::top, confirm});
        rows.push_back({s, "paused", B::bottom, resume});
        rows.push_back({s, "capturing", B::bottom, pause});
        // Dismiss differs between the two: the capture intro panel sends dismiss to the host,
        // while the in-meeting orb only collapses locally.
        rows.push_back({s, "paused", B::dismiss, s == S::panelCaptureIntro ? dismiss : collapse});
    }
    rows.push_back({S::panelConfirmEndCapture, "paused", B::primary, unhandled});
    rows.push_back({S::panelConfirmEndCapture, "paused", B::top, Outcome::send({{"action", "end_meeting"}})});
    // Bottom is Cancel on the confirmation panel and returns to the in-meeting orb without telling
    // the host.
    rows.push_back({S::panelConfirmEndCapture, "paused", B::bottom, Outcome::local(S::expandedInMeeting)});
    rows.push_back({S::panelConfirmEndCapture, "paused", B::dismiss, dismiss});
    rows.push_back({S::panelDetectedInstantMeeting, "paused", B::primary, instant});
    for (S s : {S::panelDetectedMatchedEngagement, S::panelScheduledEngagementStart, S::panelNobodyCapturing})
        rows.push_back({s, "paused", B::primary, engagement});
    for (S s : {S::panelDetectedInstantMeeting, S::panelDetectedMatchedEngagement,
                S::panelScheduledEngagementStart, S::panelNobodyCapturing}) {
        rows.push_back({s, "paused", B::top, unhandled});
        rows.push_back({s, "paused", B::bottom, unhandled});
        rows.push_back({s, "paused", B::dismiss, dismiss});
    }
    rows.push_back({S::panelScheduledBackToBack, "paused", B::primary, unhandled});
    rows.push_back({S::panelScheduledBackToBack, "paused", B::top, withAction(nextIds, "end_meeting")});
    rows.push_back({S::panelScheduledBackToBack, "paused", B::bottom, withAction(nextIds, "jump_to_next")});
    rows.push_back({S::panelScheduledBackToBack, "paused", B::dismiss, dismiss});
    return rows;
}

TEST_F(ControllerTest, EveryButtonOfEveryState) {
    const auto rows = buttonTable();
    // Every state and button appears.
    std::set<std::pair<int, int>> covered;
    // The enums are turned into ints so the pairs can go into an ordered set.
    for (const auto& r : rows) covered.insert({static_cast<int>(r.state), static_cast<int>(r.button)});
    // The set holds 11 states times 4 buttons, 44 distinct pairs, even though the capturing rows
    // make the table longer than 44 rows.
    EXPECT_EQ(covered.size(), 11u * 4u);

    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(rawValue(r.state)) + " / " + nameOf(r.button) + " / " + r.captureMode);
        // Each row starts from a fresh update so state, ids and capture mode from the previous row
        // cannot leak. Clearing afterwards leaves only the click's own messages.
        updateWithAllIds(r.state, r.captureMode);
        clearSent();
        click(actionOf(r.button));

        auto all = sent();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0]["message"], clickEventOf(r.button));  // the click comes first
        EXPECT_EQ(contextOf(all[0])["state"], rawValue(r.state));
        auto sentActions = actions();
        switch (r.outcome.kind) {
            case Outcome::Kind::send: {
                ASSERT_EQ(sentActions.size(), 1u);
                EXPECT_EQ(members(sentActions[0]), r.outcome.action);
                // A send emits exactly three messages: the click event, the action line, then the
                // orb.ipc.action_sent log.
                ASSERT_EQ(all.size(), 3u);
                EXPECT_EQ(all[1]["type"], "action");
                EXPECT_EQ(all[2]["message"], "orb.ipc.action_sent");
                // The log context uses snake_case keys and copies only the ids present in the
                // action. For example, the engagement row expects action=capture_engagement,
                // meeting_id=m1 and calendar_event_id=c1.
                TextMap expected{{"action", r.outcome.action.at("action")}};
                for (const auto& [wire, key] : std::vector<std::pair<std::string, std::string>>{
                         {"meetingId", "meeting_id"},
                         {"calendarEventId", "calendar_event_id"},
                         {"nextMeetingId", "next_meeting_id"},
                         {"nextCalendarEventId", "next_calendar_event_id"}})
                    if (r.outcome.action.count(wire)) expected[key] = r.outcome.action.at(wire);
                EXPECT_EQ(contextOf(all[2]), expected);
                // Sending marks an action in flight but leaves the state unchanged; the host's
                // next update decides where to go.
                EXPECT_TRUE(controller->model().isActionInFlight);
                EXPECT_EQ(state(), r.state);
                break;
            }
            case Outcome::Kind::local: {
                EXPECT_TRUE(sentActions.empty());
                EXPECT_EQ(state(), r.outcome.to);
                auto t = eventsNamed(OrbEvent::stateTransition);
                ASSERT_EQ(t.size(), 1u);
                // A local change emits exactly one transition, and its trigger is "local".
                EXPECT_EQ(contextOf(t[0])["trigger"], "local");
                EXPECT_FALSE(controller->model().isActionInFlight);
                break;
            }
            case Outcome::Kind::unhandled: {
                EXPECT_TRUE(sentActions.empty());
                // At least three messages are expected: the click, a warn-level unhandled event
                // naming the button, then the transition to crescentIdle with the crescent layout.
                ASSERT_GE(all.size(), 3u);
                EXPECT_EQ(all[1]["message"], "orb.click.unhandled_state");
                EXPECT_EQ(all[1]["level"], "warn");
                EXPECT_EQ(contextOf(all[1])["button"], nameOf(r.button));
                EXPECT_EQ(contextOf(all[2]), (TextMap{{"from_state", std::string(rawValue(r.state))},
                                                      {"to_state", "crescentIdle"},
                                                      {"layout", "crescent"},
                                                      {"trigger", "local"}}));
                EXPECT_EQ(state(), OrbState::crescentIdle);
                break;
            }
        }
    }
}

TEST_F(ControllerTest, UnhandledButtonRecoversToIdleAndForgetsTheHostsContext) {
    update(OrbState::panelCaptureIntro, [](IPCStateUpdate& u) {
        u.title = "Capturing";
        u.meetingId = "m1";
        u.calendarEventId = "c1";
        u.nextMeetingId = "m2";
        u.nextCalendarEventId = "c2";
        u.primaryButtonIcon = "waveform";
        u.primaryButtonTooltip = "Live";
        u.captureMode = "capturing";
        u.expandedKind = "inMeeting";
        u.currentMeetingTitle = "Now";
        u.nextMeetingTitle = "Next";
        u.nextStartTime = "2024-01-01T00:10:00Z";
    });
    // Putting pause_capture in flight first shows that the recovery below leaves isActionInFlight
    // set.
    click(OrbAction::bottomButtonTapped());  // pause_capture: in flight
    const SplitButtonsModel buttons = controller->model().splitButtons;
    clearSent();

    // Primary is unhandled in panelCaptureIntro, so this click runs the recovery path.
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"orb.click.primary", "orb.click.unhandled_state",
                                                      "orb.state.transition"}));
    EXPECT_TRUE(capture->contains("ipc", LogLevel::error,
                                  "orb.click.unhandled_state button=primary calendar_event_id=c1 "
                                  "capture_mode=capturing in_meeting_context=true meeting_id=m1 "
                                  "next_meeting_id=m2 state=panelCaptureIntro"));
    const OrbViewModel& m = controller->model();
    EXPECT_EQ(m.state, OrbState::crescentIdle);
    // Capture mode and expanded kind fall back to paused and ready, while panel text, split
    // buttons and back-to-back content are not cleared.
    EXPECT_EQ(m.captureMode, CaptureMode::paused);
    EXPECT_EQ(m.expandedKind, ExpandedKind::ready);
    // Left as they were.
    EXPECT_EQ(m.panelContent.title, "Capturing");
    EXPECT_EQ(m.splitButtons, buttons);
    EXPECT_TRUE(m.backToBackContent.has_value());
    EXPECT_TRUE(m.isActionInFlight);
    // Overrides, ids and the meeting context are gone.
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system("bolt.fill"));
    EXPECT_EQ(controller->effectivePrimaryButtonTooltip(), "Meet right now");
    clearSent();
    // A second click proves the meeting context is forgotten: it reports in_meeting_context=false
    // and opens expandedReady.
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(contextOf(eventsNamed(OrbEvent::clickPrimary).at(0)),
              (TextMap{{"button", "primary"}, {"state", "crescentIdle"},
                       {"in_meeting_context", "false"}, {"capture_mode", "paused"}}));
    EXPECT_EQ(state(), OrbState::expandedReady);  // not the in-meeting orb
}

TEST_F(ControllerTest, TheRecoveryCancelsThePendingTimer) {
    update(OrbState::panelNobodyCapturing);
    // panelNobodyCapturing has a pending timer. A minute of virtual time later nothing has been
    // sent, so the recovery cancelled that timer.
    click(OrbAction::topButtonTapped());  // unhandled
    scheduler->advance(60);
    EXPECT_TRUE(actions().empty());
    EXPECT_EQ(state(), OrbState::crescentIdle);
}

TEST_F(ControllerTest, InMeetingWithTheReadyOrbTreatsThePrimaryButtonAsUnhandled) {
    // expandedKind is left unset in the update, so it defaults to ready, and primary in that
    // combination is unhandled.
    update(OrbState::expandedInMeeting);  // no expandedKind: ready
    EXPECT_EQ(controller->model().expandedKind, ExpandedKind::ready);
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(eventsNamed(OrbEvent::clickUnhandledState).size(), 1u);
    EXPECT_EQ(state(), OrbState::crescentIdle);
}

TEST_F(ControllerTest, ExpandedReadyPrimaryWithOnlyACalendarEventStopsTheCollapse) {
    click(OrbAction::primaryButtonTapped());  // crescent -> expandedReady, 2.5 s collapse
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.calendarEventId = "c1"; });
    click(OrbAction::hoverChanged(false));
    // Hover off wrote crescentIdle directly, so this click expands again while the calendar event
    // id from the update is kept.
    click(OrbAction::primaryButtonTapped());  // crescentIdle -> expandedReady again, with c1 kept
    scheduler->advance(1);
    // The sent action carries calendarEventId without any meetingId. The state is still
    // expandedReady ten seconds later, so the send cancelled the collapse timer.
    click(OrbAction::primaryButtonTapped());
    auto a = actions();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(members(a[0]),
              (TextMap{{"type", "action"}, {"action", "capture_engagement"}, {"calendarEventId", "c1"}}));
    EXPECT_TRUE(controller->model().isActionInFlight);
    scheduler->advance(10);
    EXPECT_EQ(state(), OrbState::expandedReady);
}

TEST_F(ControllerTest, OtherSendsLeaveThePendingTimerRunning) {
    update(OrbState::panelDetectedInstantMeeting, [](IPCStateUpdate& u) { u.meetingId = "m1"; });
    // Sending capture_instant_meeting leaves the panel's own timer running; after 10 s of virtual
    // time that timer sends dismiss as the latest action.
    click(OrbAction::primaryButtonTapped());
    EXPECT_EQ(members(actions().at(0)), (TextMap{{"type", "action"}, {"action", "capture_instant_meeting"}}));
    scheduler->advance(10);
    EXPECT_EQ(actions().back()["action"], "dismiss");
}

TEST_F(ControllerTest, TopInMeetingOpensTheConfirmationPanel) {
    update(OrbState::expandedInMeeting, [](IPCStateUpdate& u) {
        u.expandedKind = "inMeeting";
        // The subtitle given by the host does not survive: the confirmation panel replaces the
        // whole panel content, and its subtitle is empty.
        u.subtitle = "kept?";
    });
    // Clearing the timeline leaves only what the click caused: a resize to the panel size, then
    // the state change, both at 0 ms.
    timeline.clear();
    click(OrbAction::topButtonTapped());
    const OrbViewModel& m = controller->model();
    EXPECT_EQ(m.state, OrbState::panelConfirmEndCapture);
    EXPECT_EQ(m.panelContent, (PanelContentModel{"Stop capturing and end this meeting for everyone?",
                                                 std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(m.splitButtons, (SplitButtonsModel{OrbIcon::system("checkmark"), "Confirm", false,
                                                 OrbIcon::system("xmark"), "Cancel", false}));
    EXPECT_EQ(m.expandedKind, ExpandedKind::inMeeting);
    EXPECT_EQ(timeline, (std::vector<std::string>{"resize 376x128 at 0ms", "state panelConfirmEndCapture at 0ms"}));
    scheduler->advance(60);  // the in-meeting collapse was cancelled
    EXPECT_EQ(state(), OrbState::panelConfirmEndCapture);
}

TEST_F(ControllerTest, CancelRestoresTheInMeetingButtonsOfTheCaptureMode) {
    struct Case {
        const char* mode;
        SplitButtonsModel buttons;
        bool collapses;
    };
    // While capturing, Cancel shows Pause Capture with the waveform icon and the orb stays
    // expanded. While paused, it shows Resume Capture and collapses to crescentIdle within 10 s.
    for (const auto& c : {Case{"capturing",
                               {OrbIcon::system("stop.fill"), "End Meeting", false, OrbIcon::waveform(),
                                "Pause Capture", false},
                               false},
                          Case{"paused",
                               {OrbIcon::system("stop.fill"), "End Meeting", false, OrbIcon::system("play.fill"),
                                "Resume Capture", false},
                               true}}) {
        SCOPED_TRACE(c.mode);
        update(OrbState::panelConfirmEndCapture, [&](IPCStateUpdate& u) { u.captureMode = c.mode; });
        click(OrbAction::bottomButtonTapped());
        EXPECT_EQ(state(), OrbState::expandedInMeeting);
        EXPECT_EQ(controller->model().expandedKind, ExpandedKind::inMeeting);
        EXPECT_EQ(controller->model().splitButtons, c.buttons);
        scheduler->advance(10);
        EXPECT_EQ(state() == OrbState::crescentIdle, c.collapses);
    }
}

TEST_F(ControllerTest, HoverWritesTheStateDirectlyInAnyState) {
    int writes = 0;
    auto c = controller->modelChanged.connect([&] { ++writes; });
    const auto callsBefore = animator->calls().size();
    click(OrbAction::hoverChanged(true));
    EXPECT_EQ(state(), OrbState::crescentHover);
    click(OrbAction::hoverChanged(true));
    // Two writes are counted, even though the second one leaves the state unchanged, because every
    // model write notifies.
    EXPECT_EQ(writes, 2);  // every write of the model notifies

    update(OrbState::panelNobodyCapturing);
    clearSent();
    const auto resizes = resizer->calls().size();
    const auto animations = animator->calls().size();
    // Hover off from a panel only writes crescentIdle: no message, no resize and no animation
    // follows.
    click(OrbAction::hoverChanged(false));
    EXPECT_EQ(state(), OrbState::crescentIdle);
    scheduler->advance(1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(resizer->calls().size(), resizes);
    EXPECT_EQ(animator->calls().size(), animations);
    // The animator had no calls before the first hover either, so entering crescentHover animated
    // nothing.
    EXPECT_EQ(callsBefore, 0u);
    // The panel's dismiss timer still runs, now outside a panel: it collapses.
    scheduler->advance(9);
    EXPECT_TRUE(actions().empty());
    EXPECT_EQ(eventsNamed(OrbEvent::stateTransition).size(), 1u);
    EXPECT_EQ(contextOf(eventsNamed(OrbEvent::stateTransition).at(0))["from_state"], "crescentIdle");
}

}  // namespace
}  // namespace orb

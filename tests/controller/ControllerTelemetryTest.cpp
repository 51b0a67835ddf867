/*
 * Checks the controller's telemetry. emitLog writes each event to the local "ipc" log and sends it
 * as a line to the IPC server, and clicks, actions and error notices produce their events through
 * it. The tests read the local log through capture and the sent lines through the fixture's
 * helpers. They cover the order of lines, the level mapping, which ids a context carries, and what
 * happens when there is no server or a value cannot be encoded.
 */
#include "ControllerFixture.h"

namespace orb {
namespace {

using Level = OrbController::OrbLogLevel;

TEST_F(ControllerTest, EventContextIsSortedInTheLogAndSentAsGiven) {
    // The log line lists the context keys in sorted order after the message; the sent line keeps
    // the context as a separate member.
    controller->emitLog(Level::info, "orb.test.event", IPCLogContext{{"b", "2"}, {"a", "1"}});
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "orb.test.event a=1 b=2"));
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["level"], "info");
    EXPECT_EQ(e[0]["message"], "orb.test.event");
    EXPECT_EQ(contextOf(e[0]), (TextMap{{"a", "1"}, {"b", "2"}}));
    // The four members are type, level, message and context.
    EXPECT_EQ(e[0].size(), 4u);
}

TEST_F(ControllerTest, EventWithoutContextEndsInASpaceAndHasNoContextMember) {
    controller->emitLog(Level::info, OrbEvent::ipcReadySent);
    // Without context, the log line still ends in a space after the message.
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "orb.ipc.ready_sent "));
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(members(e[0]), (TextMap{{"type", "log"}, {"level", "info"}, {"message", "orb.ipc.ready_sent"}}));

    // An empty context, unlike no context, is sent as a present but empty member.
    controller->emitLog(Level::info, "orb.test.empty", IPCLogContext{});
    auto empty = events().back();
    ASSERT_TRUE(empty.contains("context"));
    EXPECT_TRUE(empty["context"].empty());
}

TEST_F(ControllerTest, LevelsMapToTheLogAndTheWire) {
    struct Case {
        Level level;
        LogLevel logged;
        const char* wire;
    };
    // warn is logged locally at error level but still sent as "warn"; the other three keep their
    // own level in both places.
    for (const auto& c : {Case{Level::debug, LogLevel::debug, "debug"}, Case{Level::info, LogLevel::info, "info"},
                          Case{Level::warn, LogLevel::error, "warn"}, Case{Level::error, LogLevel::error, "error"}}) {
        clearSent();
        controller->emitLog(c.level, "orb.test.level", IPCLogContext{{"k", "v"}});
        EXPECT_TRUE(capture->contains("ipc", c.logged, "orb.test.level k=v")) << c.wire;
        EXPECT_EQ(events().at(0)["level"], c.wire);
    }
}

TEST_F(ControllerTest, LinesGoToTheServerSetWhenTheHandOverRuns) {
    auto late = std::make_shared<RecordingBroadcaster>();
    // Sending is posted to the scheduler and the server is read only when that step runs, so a
    // line emitted with no server set still reaches the server set afterwards once runPending
    // runs.
    controller->setIPCServer({});
    controller->emitLog(Level::info, "orb.test.first");
    controller->setIPCServer(late);  // read when the posted step runs
    EXPECT_TRUE(late->lines().empty());
    scheduler->runPending();
    ASSERT_EQ(late->lines().size(), 1u);

    // Here the server is cleared and the late one is released before the step runs, so the line is
    // only logged locally and the fixture's server gets nothing.
    controller->setIPCServer({});
    controller->emitLog(Level::info, "orb.test.dropped");
    late.reset();
    scheduler->runPending();
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "orb.test.dropped "));
    EXPECT_TRUE(server->lines().empty());
}

TEST_F(ControllerTest, AnEventThatCannotBeEncodedIsOnlyLogged) {
    // The meeting_id value cannot be encoded for sending, so the event is logged once and no line
    // is sent.
    controller->emitLog(Level::info, "orb.test.bad", IPCLogContext{{"meeting_id", "\xff"}});
    EXPECT_EQ(capture->records("ipc").size(), 1u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ControllerTest, ClickContextNamesTheCurrentIdsButNotTheNextCalendarEvent) {
    // Only the current ids that were sent appear in the click context; nextCalendarEventId is set
    // but not included.
    update(OrbState::panelDetectedMatchedEngagement, [](IPCStateUpdate& u) {
        u.meetingId = "m1";
        u.nextCalendarEventId = "c2";
    });
    clearSent();
    click(OrbAction::primaryButtonTapped());
    auto clicked = eventsNamed(OrbEvent::clickPrimary);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(contextOf(clicked[0]), (TextMap{{"button", "primary"},
                                            {"state", "panelDetectedMatchedEngagement"},
                                            {"in_meeting_context", "false"},
                                            {"capture_mode", "paused"},
                                            {"meeting_id", "m1"}}));

    // Even with every id set, the click context adds next_meeting_id but still leaves out the next
    // calendar event id.
    updateWithAllIds(OrbState::panelCaptureIntro, "capturing");
    clearSent();
    click(OrbAction::dismissTapped());
    EXPECT_EQ(contextOf(eventsNamed(OrbEvent::clickDismiss).at(0)),
              (TextMap{{"button", "dismiss"},
                       {"state", "panelCaptureIntro"},
                       {"in_meeting_context", "true"},
                       {"capture_mode", "capturing"},
                       {"meeting_id", "m1"},
                       {"calendar_event_id", "c1"},
                       {"next_meeting_id", "m2"}}));
}

TEST_F(ControllerTest, ActionLineGoesOutBeforeItsSentEvent) {
    update(OrbState::panelScheduledBackToBack, [](IPCStateUpdate& u) {
        u.nextMeetingId = "m2";
        u.nextCalendarEventId = "c2";
    });
    clearSent();
    click(OrbAction::topButtonTapped());
    auto all = sent();
    // There are three lines, in order: the click event, the action itself with camelCase keys,
    // then the action_sent event, whose log line spells the same ids in sorted snake_case.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["message"], "orb.click.top_button");
    EXPECT_EQ(members(all[1]), (TextMap{{"type", "action"},
                                        {"action", "end_meeting"},
                                        {"nextMeetingId", "m2"},
                                        {"nextCalendarEventId", "c2"}}));
    EXPECT_EQ(all[2]["message"], "orb.ipc.action_sent");
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info,
                                  "orb.ipc.action_sent action=end_meeting next_calendar_event_id=c2 "
                                  "next_meeting_id=m2"));
    EXPECT_TRUE(controller->model().isActionInFlight);
}

TEST_F(ControllerTest, DismissIsSentWithOnlyItsActionKey) {
    update(OrbState::panelDetectedInstantMeeting);
    clearSent();
    click(OrbAction::dismissTapped());
    EXPECT_EQ(contextOf(eventsNamed(OrbEvent::ipcActionSent).at(0)), (TextMap{{"action", "dismiss"}}));
}

TEST_F(ControllerTest, WithoutAServerAnActionStillCountsAsSent) {
    controller->setIPCServer({});
    update(OrbState::panelDetectedInstantMeeting);
    // With no server, the action is still marked in flight and logged as sent, though no line is
    // delivered.
    click(OrbAction::primaryButtonTapped());
    scheduler->runPending();
    EXPECT_TRUE(server->lines().empty());
    EXPECT_TRUE(controller->model().isActionInFlight);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info,
                                  "orb.ipc.action_sent action=capture_instant_meeting"));
}

TEST_F(ControllerTest, AnActionThatCannotBeEncodedIsReportedAndChangesNothing) {
    // The byte in meetingId makes the capture_engagement action impossible to encode, so the click
    // leaves the model untouched: no write, no in-flight flag and no state change.
    update(OrbState::expandedReady, [](IPCStateUpdate& u) { u.meetingId = "m\xff"; });
    clearSent();
    int modelWrites = 0;
    auto c = controller->modelChanged.connect([&] { ++modelWrites; });
    click(OrbAction::primaryButtonTapped());
    EXPECT_FALSE(controller->model().isActionInFlight);
    EXPECT_EQ(modelWrites, 0);
    EXPECT_EQ(state(), OrbState::expandedReady);
    EXPECT_TRUE(actions().empty());
    auto failed = eventsNamed(OrbEvent::ipcActionEncodeFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"], "error");
    EXPECT_EQ(contextOf(failed[0]), (TextMap{{"action", "capture_engagement"}}));
    EXPECT_TRUE(eventsNamed(OrbEvent::ipcActionSent).empty());
    // The click event carried the same id: logged, not sent.
    EXPECT_TRUE(eventsNamed(OrbEvent::clickPrimary).empty());
    EXPECT_EQ(capture->records("ipc").size(), 2u);
}

TEST_F(ControllerTest, ErrorNoticeWithoutShakeLogsTheMessagePrivately) {
    update(OrbState::panelNobodyCapturing, [](IPCStateUpdate& u) { u.meetingId = "m1"; });
    click(OrbAction::primaryButtonTapped());  // an action in flight
    clearSent();
    int shakes = 0;
    auto c = controller->shakeOffsetChanged.connect([&] { ++shakes; });
    int modelWrites = 0;
    auto d = controller->modelChanged.connect([&] { ++modelWrites; });

    // Without shake, the notice neither shakes nor writes the model and leaves the in-flight flag
    // as it was; the message shows as <private> in the log's public text and in full only in its
    // unredacted form.
    controller->handleError(IPCErrorMessage{"error", false, "disk full"});
    scheduler->advance(1);
    EXPECT_EQ(shakes, 0);
    EXPECT_EQ(modelWrites, 0);
    auto errors = capture->records("ipc");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].level, LogLevel::error);
    EXPECT_EQ(errors[0].message, "Orb error received: <private>");
    EXPECT_EQ(errors[0].unredacted, "Orb error received: disk full");
    auto e = eventsNamed(OrbEvent::ipcErrorReceived);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["level"], "warn");
    EXPECT_EQ(contextOf(e[0]), (TextMap{{"shake", "false"}}));
    EXPECT_TRUE(controller->model().isActionInFlight);
    // The dismiss timer of the update still runs.
    scheduler->advance(9);
    // The update's dismiss has fired by 10 s after the update (1 + 9), so the error notice did not
    // cancel it.
    EXPECT_EQ(actions().back()["action"], "dismiss");
}

TEST_F(ControllerTest, ErrorNoticeWithShakeAndNoMessage) {
    controller->handleError(IPCErrorMessage{"error", true, std::nullopt});
    // A shake moves the offset to 8 at once and back to 0 after 0.2 s; with no message, nothing is
    // logged at error level.
    EXPECT_EQ(controller->shakeOffset(), 8);
    scheduler->advance(0.2);
    EXPECT_EQ(controller->shakeOffset(), 0);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Triggering shake animation"));
    EXPECT_EQ(capture->count("ipc", LogLevel::error, "Orb error received: <private>"), 0u);
    EXPECT_EQ(contextOf(eventsNamed(OrbEvent::ipcErrorReceived).at(0)), (TextMap{{"shake", "true"}}));
}

}  // namespace
}  // namespace orb

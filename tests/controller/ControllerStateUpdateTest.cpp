/*
 * Checks how the controller turns a host state update into its view model and telemetry. Each test
 * calls the fixture's update with a target state and an optional filler for the IPCStateUpdate,
 * then reads controller->model() or the sent lines. Every update replaces all host-controlled
 * members at once, so anything the filler leaves unset returns to its default. Texts are matched
 * exactly: unrecognised or malformed values fall back to a default or stay absent.
 */
#include "ControllerFixture.h"

namespace orb {
namespace {

constexpr Date kEpoch = ManualScheduler::kDefaultEpoch;  // 2024-01-01T00:00:00Z

// Sets every member the host can send; the two start times lie 300 and 600 seconds after kEpoch,
// which the first test expects as kEpoch + 300 and kEpoch + 600.
void fillEverything(IPCStateUpdate& u) {
    u.title = "Weekly sync";
    u.subtitle = "Room 4";
    u.startTime = "2024-01-01T00:05:00Z";
    u.attendees = std::vector<IPCAttendee>{{"Ada Lovelace", "ada@example.com", "https://example.com/a.png"}};
    u.expandedKind = "inMeeting";
    u.captureMode = "capturing";
    // The order is top icon, top tooltip, top flag, bottom icon, bottom tooltip, bottom flag, the
    // same order SplitButtonsModel uses.
    u.splitButtons = IPCSplitButtons{"mic", "Mute", true, "waveform", "Listen", false};
    u.meetingId = "m1";
    u.calendarEventId = "c1";
    u.primaryButtonIcon = "calendar";
    u.primaryButtonTooltip = "Join";
    u.currentMeetingTitle = "Now";
    u.nextMeetingTitle = "Next";
    u.nextStartTime = "2024-01-01T00:10:00Z";
    u.nextMeetingId = "m2";
    u.nextCalendarEventId = "c2";
}

TEST_F(ControllerTest, AnUpdateFillsTheViewModelFromItsMembers) {
    update(OrbState::panelScheduledBackToBack, fillEverything);
    const OrbViewModel& m = controller->model();
    EXPECT_EQ(m.panelContent.title, "Weekly sync");
    EXPECT_EQ(m.panelContent.subtitle, std::optional<std::string>("Room 4"));
    EXPECT_EQ(m.panelContent.startTime, std::optional<Date>(kEpoch + 300));
    ASSERT_TRUE(m.panelContent.attendees.has_value());
    EXPECT_EQ(*m.panelContent.attendees,
              (std::vector<OrbAttendee>{{"Ada Lovelace", "ada@example.com", "https://example.com/a.png"}}));
    EXPECT_EQ(m.expandedKind, ExpandedKind::inMeeting);
    EXPECT_EQ(m.captureMode, CaptureMode::capturing);
    // The "mic" name becomes a system icon, while "waveform" maps to OrbIcon::waveform() instead
    // of OrbIcon::system("waveform").
    EXPECT_EQ(m.splitButtons,
              (SplitButtonsModel{OrbIcon::system("mic"), "Mute", true, OrbIcon::waveform(), "Listen", false}));
    EXPECT_EQ(m.backToBackContent, (std::optional<BackToBackContentModel>({"Now", "Next", kEpoch + 600})));
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system("calendar"));
    EXPECT_EQ(controller->effectivePrimaryButtonTooltip(), "Join");
    EXPECT_EQ(m.state, OrbState::panelScheduledBackToBack);
}

TEST_F(ControllerTest, AnUpdateReplacesEverythingTheHostControls) {
    update(OrbState::panelScheduledBackToBack, fillEverything);
    click(OrbAction::bottomButtonTapped());  // jump_to_next: an action in flight
    ASSERT_TRUE(controller->model().isActionInFlight);

    // An update with no filler resets everything the host controls, including the in-flight flag
    // set by the click, so every expectation below is a default.
    update(OrbState::expandedReady);
    const OrbViewModel& m = controller->model();
    EXPECT_FALSE(m.isActionInFlight);
    EXPECT_EQ(m.panelContent.title, "");
    EXPECT_FALSE(m.panelContent.subtitle.has_value());
    EXPECT_FALSE(m.panelContent.attendees.has_value());
    EXPECT_FALSE(m.panelContent.startTime.has_value());
    EXPECT_FALSE(m.backToBackContent.has_value());
    EXPECT_EQ(m.captureMode, CaptureMode::paused);
    EXPECT_EQ(m.expandedKind, ExpandedKind::ready);
    // These six values are the split-button defaults, which also stay in place when splitButtons
    // is incomplete.
    EXPECT_EQ(m.splitButtons, (SplitButtonsModel{OrbIcon::system("stop.fill"), "End Meeting", false,
                                                 OrbIcon::waveform(), "Pause Capture", false}));
    EXPECT_EQ(controller->effectivePrimaryButtonIcon(), OrbIcon::system("bolt.fill"));
    EXPECT_EQ(controller->effectivePrimaryButtonTooltip(), "Meet right now");
    // Every id is gone: the primary button of expandedReady finds none.
    clearSent();
    scheduler->advance(10);  // and no 2.5 s collapse was armed by the update
    EXPECT_EQ(state(), OrbState::expandedReady);
    // With no meeting or calendar id left, the action carries only its type and name.
    click(OrbAction::primaryButtonTapped());
    auto a = actions();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(members(a[0]), (TextMap{{"type", "action"}, {"action", "capture_instant_meeting"}}));
}

TEST_F(ControllerTest, CaptureModeAndExpandedKindMatchExactly) {
    struct Case {
        const char* captureMode;
        const char* expandedKind;
        CaptureMode mode;
        ExpandedKind kind;
    };
    // Matching is exact and case-sensitive: a different case, an empty string or a leading space
    // all give paused and ready, the same as an explicit "paused" and "ready".
    for (const auto& c : {Case{"capturing", "inMeeting", CaptureMode::capturing, ExpandedKind::inMeeting},
                          Case{"Capturing", "inmeeting", CaptureMode::paused, ExpandedKind::ready},
                          Case{"paused", "ready", CaptureMode::paused, ExpandedKind::ready},
                          Case{"", " inMeeting", CaptureMode::paused, ExpandedKind::ready}}) {
        update(OrbState::expandedInMeeting, [&](IPCStateUpdate& u) {
            u.captureMode = c.captureMode;
            u.expandedKind = c.expandedKind;
        });
        EXPECT_EQ(controller->model().captureMode, c.mode) << c.captureMode;
        EXPECT_EQ(controller->model().expandedKind, c.kind) << c.expandedKind;
    }
}

TEST_F(ControllerTest, IncompleteSplitButtonsLeaveTheDefaults) {
    update(OrbState::expandedInMeeting, [](IPCStateUpdate& u) {
        // Two members are absent, so the whole set is ignored: even the supplied "mic" icon does
        // not replace the default top icon.
        u.splitButtons = IPCSplitButtons{"mic", "Mute", std::nullopt, "waveform", std::nullopt, true};
    });
    EXPECT_EQ(controller->model().splitButtons.topIcon, OrbIcon::system("stop.fill"));
    EXPECT_EQ(controller->model().splitButtons.bottomTooltipText, "Pause Capture");
}

TEST_F(ControllerTest, AttendeePicturesNeedAnAbsoluteURL) {
    struct Case {
        std::optional<std::string> wire;
        std::optional<std::string> kept;
    };
    // Only absolute URLs with a scheme are kept, including bracketed hosts with a port, file and
    // data schemes and valid percent escapes. Empty text, relative paths, bare names, raw spaces,
    // a bad percent escape, unescaped non-ASCII bytes, a scheme starting with a digit and an
    // embedded NUL are all dropped.
    const std::vector<Case> cases = {
        {"https://example.com/p/a.png?s=64#x", "https://example.com/p/a.png?s=64#x"},
        {"http://[::1]:8080/a.png", "http://[::1]:8080/a.png"},
        {"file:///tmp/a.png", "file:///tmp/a.png"},
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"https://example.com/a%20b.png", "https://example.com/a%20b.png"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"/relative/a.png", std::nullopt},
        {"a.png", std::nullopt},
        {"https://example.com/a b.png", std::nullopt},
        {"https://exa%mple.com/", std::nullopt},
        {"https://example.com/\xc3\xa9.png", std::nullopt},  // not encoded
        {"1http://x", std::nullopt},
        {std::string("https://example.com/a\0b", 23), std::nullopt},
    };
    for (const auto& c : cases) {
        update(OrbState::panelDetectedMatchedEngagement, [&](IPCStateUpdate& u) {
            u.attendees = std::vector<IPCAttendee>{{"A", std::nullopt, c.wire}};
        });
        const auto& attendees = controller->model().panelContent.attendees;
        // A rejected picture clears only that member: the attendee stays, with its name kept and
        // its email still absent.
        ASSERT_TRUE(attendees && attendees->size() == 1u);
        EXPECT_EQ((*attendees)[0].profileImageURL, c.kept) << c.wire.value_or("(absent)");
        EXPECT_EQ((*attendees)[0].name, std::optional<std::string>("A"));
        EXPECT_FALSE((*attendees)[0].email.has_value());
    }
    // An empty attendee list stays present and empty rather than becoming absent.
    update(OrbState::panelDetectedMatchedEngagement,
           [](IPCStateUpdate& u) { u.attendees = std::vector<IPCAttendee>{}; });
    ASSERT_TRUE(controller->model().panelContent.attendees.has_value());
    EXPECT_TRUE(controller->model().panelContent.attendees->empty());
}

TEST_F(ControllerTest, BackToBackContentNeedsAllThreeMembersAndAValidTime) {
    struct Case {
        std::optional<std::string> current, next, start;
        bool present;
    };
    // backToBackContent exists only when both titles and a parseable next start time arrive;
    // dropping any one, or sending a time without a zone, leaves it absent rather than partly
    // filled.
    for (const auto& c : {Case{"Now", "Next", "2024-01-01T00:10:00Z", true},
                          Case{"Now", "Next", std::nullopt, false},
                          Case{std::nullopt, "Next", "2024-01-01T00:10:00Z", false},
                          Case{"Now", std::nullopt, "2024-01-01T00:10:00Z", false},
                          Case{"Now", "Next", "2024-01-01T00:10:00", false}}) {
        update(OrbState::panelScheduledBackToBack, [&](IPCStateUpdate& u) {
            u.currentMeetingTitle = c.current;
            u.nextMeetingTitle = c.next;
            u.nextStartTime = c.start;
        });
        EXPECT_EQ(controller->model().backToBackContent.has_value(), c.present) << c.start.value_or("-");
    }
}

struct DateCase {
    const char* text;
    std::optional<double> secondsAfterEpoch;
};

TEST_F(ControllerTest, StartTimesAreInternetDateTimesWithOrWithoutAFraction) {
    // Offsets are subtracted to reach UTC: 01:01 at +01:00 and 23:01 on the previous day at -01:00
    // both come to 60 s after kEpoch, and 05:31:00.250 at +05:30 comes to 60.25 s. A fraction
    // needs a dot and at least one digit, and longer fractions still parse. Rejections cover a
    // missing zone, lowercase T or Z, missing seconds, compact or short offsets, an out-of-range
    // offset, month, day, hour, minute or second, an invalid leap day, surrounding spaces, a
    // leading sign and empty text.
    const std::vector<DateCase> cases = {
        {"2024-01-01T00:01:00Z", 60},
        {"2024-01-01T00:01:00.123Z", 60.123},
        {"2024-01-01T00:01:00.5Z", 60.5},
        {"2024-01-01T00:01:00.123456789123Z", 60.123456789},
        {"2024-01-01T01:01:00+01:00", 60},
        {"2023-12-31T23:01:00-01:00", 60},
        {"2024-01-01T05:31:00.250+05:30", 60.25},
        {"2023-12-31T00:00:00Z", -86400},
        {"2024-02-29T00:00:00Z", 59 * 86400},
        {"1970-01-01T00:00:00Z", -kEpoch},
        {"2024-01-01T00:01:00.123", std::nullopt},  // no zone
        {"2024-01-01T00:01:00", std::nullopt},
        {"2024-01-01 00:01:00Z", std::nullopt},
        {"2024-01-01t00:01:00Z", std::nullopt},
        {"2024-01-01T00:01:00z", std::nullopt},
        {"2024-01-01T00:01Z", std::nullopt},
        {"2024-01-01", std::nullopt},
        {"2024-1-01T00:01:00Z", std::nullopt},
        {"20240101T000100Z", std::nullopt},
        {"2024-01-01T00:01:00.Z", std::nullopt},
        {"2024-01-01T00:01:00,5Z", std::nullopt},
        {"2024-01-01T00:01:00+0100", std::nullopt},
        {"2024-01-01T00:01:00+01", std::nullopt},
        {"2024-01-01T00:01:00+24:00", std::nullopt},
        {"2024-01-01T00:01:00+01:60", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-01-00T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:60:00Z", std::nullopt},
        {"2024-01-01T00:00:60Z", std::nullopt},
        {" 2024-01-01T00:01:00Z", std::nullopt},
        {"2024-01-01T00:01:00Z ", std::nullopt},
        {"+2024-01-01T00:01:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        update(OrbState::panelScheduledEngagementStart, [&](IPCStateUpdate& u) { u.startTime = c.text; });
        const auto& start = controller->model().panelContent.startTime;
        if (c.secondsAfterEpoch) {
            ASSERT_TRUE(start.has_value()) << c.text;
            // Each time is compared as a difference from kEpoch within a microsecond, so rounding
            // of the fractional part in a double does not matter.
            EXPECT_NEAR(*start - kEpoch, *c.secondsAfterEpoch, 1e-6) << c.text;
        } else {
            EXPECT_FALSE(start.has_value()) << c.text;
        }
    }
}

TEST_F(ControllerTest, MeetingContextFollowsTheHostsStates) {
    // Each probe clicks dismiss and reads in_meeting_context from that click's event; clearSent
    // runs first so that at(0) is this click's event.
    auto inMeetingContext = [this] {
        clearSent();
        click(OrbAction::dismissTapped());
        return contextOf(eventsNamed(OrbEvent::clickDismiss).at(0))["in_meeting_context"];
    };
    // The flag is set by panelCaptureIntro and expandedInMeeting, cleared by crescentIdle, and
    // left alone by panelDetectedInstantMeeting and crescentHover, so those two report whatever
    // the previous state left.
    update(OrbState::panelCaptureIntro);
    EXPECT_EQ(inMeetingContext(), "true");
    update(OrbState::panelDetectedInstantMeeting);
    EXPECT_EQ(inMeetingContext(), "true");  // kept
    update(OrbState::crescentIdle);
    EXPECT_EQ(inMeetingContext(), "false");
    update(OrbState::expandedInMeeting);
    EXPECT_EQ(inMeetingContext(), "true");
    update(OrbState::crescentHover);
    EXPECT_EQ(inMeetingContext(), "true");  // kept
}

TEST_F(ControllerTest, ReceivedEventCarriesTheUpdatesTextsAsReceivedBeforeTheTransition) {
    update(OrbState::expandedInMeeting, [](IPCStateUpdate& u) {
        u.meetingId = "m1";
        // These texts match no recognised spelling, yet the received event below still carries
        // them verbatim rather than the model's defaults.
        u.captureMode = "Capturing";
        u.expandedKind = "whatever";
        u.nextMeetingId = "m2";
    });
    auto names = eventNames();
    // The received event goes out before the transition event, so it describes the update as it
    // arrived.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "orb.ipc.state_update_received");
    EXPECT_EQ(names[1], "orb.state.transition");
    auto received = eventsNamed(OrbEvent::ipcStateUpdateReceived).at(0);
    EXPECT_EQ(received["level"], "info");
    // nextMeetingId was sent but is not part of this context; members that were not sent are left
    // out, as the second update shows.
    EXPECT_EQ(contextOf(received), (TextMap{{"to_state", "expandedInMeeting"},
                                            {"meeting_id", "m1"},
                                            {"capture_mode", "Capturing"},
                                            {"expanded_kind", "whatever"}}));
    update(OrbState::crescentIdle);
    EXPECT_EQ(contextOf(eventsNamed(OrbEvent::ipcStateUpdateReceived).at(1)),
              (TextMap{{"to_state", "crescentIdle"}}));
}

TEST_F(ControllerTest, ContentChangesBeforeTheStateAndOutsideTheSpring) {
    std::vector<std::string> writes;
    // Records the state at every model write and marks the writes made inside the state-transition
    // spring.
    auto c = controller->modelChanged.connect([&] {
        const bool inSpring = animator->current() == OrbAnimation::stateTransitionSpring();
        writes.push_back(std::string(rawValue(state())) + (inSpring ? " (spring)" : ""));
    });
    update(OrbState::panelDetectedMatchedEngagement, [](IPCStateUpdate& u) { u.title = "T"; });
    ASSERT_GE(writes.size(), 3u);
    // All content writes happen while the state is still crescentIdle and outside the spring; only
    // the last write changes the state, and it does so inside the spring.
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], "crescentIdle") << i;
    EXPECT_EQ(writes.back(), "panelDetectedMatchedEngagement (spring)");
}

}  // namespace
}  // namespace orb

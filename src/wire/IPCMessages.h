/*
 * Declares the wire messages: the inbound kinds the parser fills and the outbound kinds that write
 * themselves as NDJSON lines. The inbound structs keep each optional member as it was received,
 * none for missing or null, and compare member by member. The enums map to their wire texts
 * through rawValue.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/OrbState.h"
#include "model/OrbViewModel.h"

namespace orb {

// The "type" of an inbound line.
enum class IPCIncomingType { stateUpdate, error, terminate, pid };

// What the orb asks the host to do.
enum class IPCAction {
    // Each value needs a case in rawValue(IPCAction), which gives its snake_case wire text; for
    // example, captureInstantMeeting becomes "capture_instant_meeting".
    captureInstantMeeting,
    captureEngagement,
    resumeCapture,
    dismiss,
    pauseCapture,
    endMeeting,
    jumpToNext,
};

// Each text is a string literal, so the returned views stay valid for the whole run.
std::string_view rawValue(IPCAction action);
std::string_view rawValue(IPCIncomingType type);

// Every member is optional, and the parser accepts an attendee with none of them set.
struct IPCAttendee {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> profileImageUrl;

    bool operator==(const IPCAttendee&) const = default;
};

struct IPCSplitButtons {
    std::optional<std::string> topIcon;
    std::optional<std::string> topTooltipText;
    // An absent flag means enabled when converted to the model.
    std::optional<bool> topDisabled;
    std::optional<std::string> bottomIcon;
    std::optional<std::string> bottomTooltipText;
    std::optional<bool> bottomDisabled;

    // None unless both icons and both tooltips are present.
    std::optional<SplitButtonsModel> toSplitButtonsModel() const;

    bool operator==(const IPCSplitButtons&) const = default;
};

struct IPCStateUpdate {
    // The raw type text as read. The parser requires it to be present but does not check its
    // value.
    std::string type;
    // Overwritten by every successful parse; the default is only what a default-made update holds.
    OrbState state = OrbState::crescentIdle;
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> startTime;
    // None when the member is missing or null; an empty array gives an empty vector instead.
    std::optional<std::vector<IPCAttendee>> attendees;
    std::optional<std::string> expandedKind;
    std::optional<std::string> captureMode;
    // Set only when the member was an object whose members all had the right types.
    std::optional<IPCSplitButtons> splitButtons;
    std::optional<std::string> meetingId;
    std::optional<std::string> calendarEventId;
    std::optional<std::string> primaryButtonIcon;
    std::optional<std::string> primaryButtonTooltip;
    std::optional<std::string> currentMeetingTitle;
    std::optional<std::string> nextMeetingTitle;
    std::optional<std::string> nextStartTime;
    std::optional<std::string> nextMeetingId;
    std::optional<std::string> nextCalendarEventId;

    bool operator==(const IPCStateUpdate&) const = default;
};

struct IPCErrorMessage {
    std::string type;
    // The parser always sets this, because shake is required.
    bool shake = false;
    std::optional<std::string> message;

    bool operator==(const IPCErrorMessage&) const = default;
};

// Outbound lines: each toNDJSON() gives one compact JSON object and a line
// feed, or none when a text cannot be encoded (not valid UTF-8).

struct IPCReadyMessage {
    std::string type = "ready";

    std::optional<std::string> toNDJSON() const;
};

struct IPCActionMessage {
    IPCActionMessage(IPCAction action, std::optional<std::string> meetingId = {},
                     std::optional<std::string> calendarEventId = {},
                     std::optional<std::string> nextMeetingId = {},
                     std::optional<std::string> nextCalendarEventId = {});

    // Always set to "action" by the constructor.
    std::string type;
    // The wire text of the action, not the enum value.
    std::string action;
    std::optional<std::string> meetingId;
    std::optional<std::string> calendarEventId;
    std::optional<std::string> nextMeetingId;
    std::optional<std::string> nextCalendarEventId;

    std::optional<std::string> toNDJSON() const;
};

// Written in insertion order; keys are expected to be unique.
using IPCLogContext = std::vector<std::pair<std::string, std::string>>;

struct IPCLogMessage {
    IPCLogMessage(std::string level, std::string message,
                  std::optional<IPCLogContext> context = {});

    // Always set to "log" by the constructor.
    std::string type;
    std::string level;
    std::string message;
    std::optional<IPCLogContext> context;

    std::optional<std::string> toNDJSON() const;
};

}  // namespace orb

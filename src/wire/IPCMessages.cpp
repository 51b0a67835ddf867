/*
 * Maps the enums to their wire texts and builds outbound lines. IPCActionMessage stores the
 * action's text when it is constructed. Each toNDJSON() passes its members in a fixed order to an
 * NDJSONWriter, whose line() gives the text, or none. IPCSplitButtons turns its optional wire
 * members into the view model's SplitButtonsModel.
 */
#include "wire/IPCMessages.h"

#include "wire/NDJSONWriter.h"

namespace orb {

// The switch covers every enumerator; the return after it is reached only by a value outside them,
// such as one made by a cast, which then goes out as "dismiss".
std::string_view rawValue(IPCAction action) {
    switch (action) {
        case IPCAction::captureInstantMeeting: return "capture_instant_meeting";
        case IPCAction::captureEngagement: return "capture_engagement";
        case IPCAction::resumeCapture: return "resume_capture";
        case IPCAction::dismiss: return "dismiss";
        case IPCAction::pauseCapture: return "pause_capture";
        case IPCAction::endMeeting: return "end_meeting";
        case IPCAction::jumpToNext: return "jump_to_next";
    }
    return "dismiss";
}

// As above, an out-of-range value falls through to "error".
std::string_view rawValue(IPCIncomingType type) {
    switch (type) {
        case IPCIncomingType::stateUpdate: return "state_update";
        case IPCIncomingType::error: return "error";
        case IPCIncomingType::terminate: return "terminate";
        case IPCIncomingType::pid: return "pid";
    }
    return "error";
}

namespace {

// Only the exact text "waveform" picks the orb's own waveform icon; any other text is taken as a
// system icon name.
OrbIcon iconFromWire(const std::string& text) {
    return text == "waveform" ? OrbIcon::waveform() : OrbIcon::system(text);
}

}  // namespace

// Both icons and both tooltips must be present, while the disabled flags default to false. So the
// four texts alone give two enabled buttons.
std::optional<SplitButtonsModel> IPCSplitButtons::toSplitButtonsModel() const {
    if (!topIcon || !topTooltipText || !bottomIcon || !bottomTooltipText) return std::nullopt;
    return SplitButtonsModel{iconFromWire(*topIcon),    *topTooltipText,    topDisabled.value_or(false),
                             iconFromWire(*bottomIcon), *bottomTooltipText, bottomDisabled.value_or(false)};
}

// With the default type this gives {"type":"ready"} followed by a line feed.
std::optional<std::string> IPCReadyMessage::toNDJSON() const {
    return NDJSONWriter().text("type", type).line();
}

// The action is turned into its wire text once, here; toNDJSON writes the stored text.
IPCActionMessage::IPCActionMessage(IPCAction action, std::optional<std::string> meetingId,
                                   std::optional<std::string> calendarEventId,
                                   std::optional<std::string> nextMeetingId,
                                   std::optional<std::string> nextCalendarEventId)
    : type("action"),
      action(rawValue(action)),
      meetingId(std::move(meetingId)),
      calendarEventId(std::move(calendarEventId)),
      nextMeetingId(std::move(nextMeetingId)),
      nextCalendarEventId(std::move(nextCalendarEventId)) {}

// Members are written in call order (type, action, then the ids), and absent ids are left out
// rather than written as null.
std::optional<std::string> IPCActionMessage::toNDJSON() const {
    return NDJSONWriter()
        .text("type", type)
        .text("action", action)
        .optionalText("meetingId", meetingId)
        .optionalText("calendarEventId", calendarEventId)
        .optionalText("nextMeetingId", nextMeetingId)
        .optionalText("nextCalendarEventId", nextCalendarEventId)
        .line();
}

IPCLogMessage::IPCLogMessage(std::string level, std::string message,
                             std::optional<IPCLogContext> context)
    : type("log"), level(std::move(level)), message(std::move(message)), context(std::move(context)) {}

// context becomes a nested object of texts in its own order, and is left out when absent.
std::optional<std::string> IPCLogMessage::toNDJSON() const {
    return NDJSONWriter()
        .text("type", type)
        .text("level", level)
        .text("message", message)
        .optionalObject("context", context)
        .line();
}

}  // namespace orb

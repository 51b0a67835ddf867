/*
 * Checks that outgoing IPC messages are written as single NDJSON lines, and that incoming type
 * strings and split-button payloads are read correctly. Each toNDJSON result is compared byte for
 * byte, including key order, escaping and the trailing newline. Text that is not valid UTF-8 in
 * any written field makes toNDJSON return no line at all. The split-button cases check that
 * IPCSplitButtons becomes a SplitButtonsModel only when both icons and both tooltips are present.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "wire/IPCMessageParser.h"
#include "wire/IPCMessages.h"

namespace orb {
namespace {

TEST(IPCAction, RawValues) {
    // Pairs each action with its wire string; the loop checks both rawValue and that the same
    // string lands in the "action" field of a bare action line.
    const std::pair<IPCAction, const char*> table[] = {
        {IPCAction::captureInstantMeeting, "capture_instant_meeting"},
        {IPCAction::captureEngagement, "capture_engagement"},
        {IPCAction::resumeCapture, "resume_capture"},
        {IPCAction::dismiss, "dismiss"},
        {IPCAction::pauseCapture, "pause_capture"},
        {IPCAction::endMeeting, "end_meeting"},
        {IPCAction::jumpToNext, "jump_to_next"},
    };
    for (const auto& [action, raw] : table) {
        EXPECT_EQ(rawValue(action), raw);
        EXPECT_EQ(IPCActionMessage(action).toNDJSON(),
                  std::string(R"({"type":"action","action":")") + raw + "\"}\n");
    }
}

TEST(IPCIncomingType, RawValuesReadBack) {
    // Wraps each incoming type's raw value in a minimal {"type":...} object, so parseType must map
    // every raw string back to the type it came from.
    for (auto type : {IPCIncomingType::stateUpdate, IPCIncomingType::error, IPCIncomingType::terminate,
                      IPCIncomingType::pid})
        EXPECT_EQ(IPCMessageParser::parseType(R"({"type":")" + std::string(rawValue(type)) + "\"}"), type);
    EXPECT_EQ(rawValue(IPCIncomingType::stateUpdate), "state_update");
}

TEST(ToNDJSON, ReadyLineIsExactlySeventeenBytes) {
    const auto line = IPCReadyMessage().toNDJSON();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "{\"type\":\"ready\"}\n");
    // Sixteen bytes of JSON plus the terminating newline make 17.
    EXPECT_EQ(line->size(), 17u);
}

TEST(ToNDJSON, ActionWritesOnlyTheIdsGiven) {
    EXPECT_EQ(IPCActionMessage(IPCAction::dismiss).toNDJSON(), "{\"type\":\"action\",\"action\":\"dismiss\"}\n");
    // Optional ids are written only when given, after "action" and in the fixed order meetingId,
    // calendarEventId, nextMeetingId, nextCalendarEventId.
    EXPECT_EQ(IPCActionMessage(IPCAction::resumeCapture, "m1").toNDJSON(),
              "{\"type\":\"action\",\"action\":\"resume_capture\",\"meetingId\":\"m1\"}\n");
    // The constructor takes the ids in that same order; std::nullopt skips the meeting ids here,
    // so only the two calendar ids are written.
    EXPECT_EQ(IPCActionMessage(IPCAction::jumpToNext, std::nullopt, "c1", std::nullopt, "c2").toNDJSON(),
              "{\"type\":\"action\",\"action\":\"jump_to_next\",\"calendarEventId\":\"c1\","
              "\"nextCalendarEventId\":\"c2\"}\n");
    // An empty string still counts as given and is written as "", unlike std::nullopt.
    EXPECT_EQ(IPCActionMessage(IPCAction::captureEngagement, "", "c", "n", "").toNDJSON(),
              "{\"type\":\"action\",\"action\":\"capture_engagement\",\"meetingId\":\"\","
              "\"calendarEventId\":\"c\",\"nextMeetingId\":\"n\",\"nextCalendarEventId\":\"\"}\n");

    // The type and action fields hold the raw strings, not the enum.
    const IPCActionMessage message(IPCAction::endMeeting, "m", "c", "nm", "nc");
    EXPECT_EQ(message.type, "action");
    EXPECT_EQ(message.action, "end_meeting");
}

TEST(ToNDJSON, LogEventContextOnlyWhenGivenAndInOrder) {
    EXPECT_EQ(IPCLogMessage("info", "orb.ipc.connected").toNDJSON(),
              "{\"type\":\"log\",\"level\":\"info\",\"message\":\"orb.ipc.connected\"}\n");
    // An empty context that is given still writes "context":{}, while an absent one writes no key.
    EXPECT_EQ(IPCLogMessage("warn", "orb.x", IPCLogContext{}).toNDJSON(),
              "{\"type\":\"log\",\"level\":\"warn\",\"message\":\"orb.x\",\"context\":{}}\n");
    // Context keys come out in the order given, not sorted: "z" stays before "a".
    EXPECT_EQ(IPCLogMessage("debug", "orb.ipc.action_sent", IPCLogContext{{"z", "1"}, {"action", "dismiss"}, {"a", ""}})
                  .toNDJSON(),
              "{\"type\":\"log\",\"level\":\"debug\",\"message\":\"orb.ipc.action_sent\","
              "\"context\":{\"z\":\"1\",\"action\":\"dismiss\",\"a\":\"\"}}\n");
}

struct EscapeCase {
    std::string text;
    std::string written;  // as it appears between the quotes
};

class TextEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(TextEscaping, WrittenAsJsonRequiresAndReadsBack) {
    const auto& c = GetParam();
    const auto line = IPCActionMessage(IPCAction::dismiss, c.text).toNDJSON();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "{\"type\":\"action\",\"action\":\"dismiss\",\"meetingId\":\"" + c.written + "\"}\n");
    // The trailing newline must be the only one, since an embedded line feed in the text has to be
    // escaped.
    EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1);
    // Parses the line without its newline; the id must read back exactly as the original text.
    const auto read = nlohmann::json::parse(line->begin(), line->end() - 1);
    EXPECT_EQ(read.at("meetingId").get<std::string>(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextEscaping,
    testing::Values(EscapeCase{"a/b", "a\\/b"},
                    EscapeCase{"https://x.example/p?q=1", "https:\\/\\/x.example\\/p?q=1"},
                    EscapeCase{"say \"hi\"", "say \\\"hi\\\""},
                    EscapeCase{"back\\slash", "back\\\\slash"},
                    EscapeCase{"line\nfeed", "line\\nfeed"},
                    EscapeCase{"cr\rtab\t", "cr\\rtab\\t"},
                    EscapeCase{"\b\f", "\\b\\f"},
                    EscapeCase{std::string("nul\0x", 5), "nul\\u0000x"},
                    EscapeCase{"\x01\x1F", "\\u0001\\u001f"},
                    EscapeCase{"del\x7F", "del\x7F"},
                    EscapeCase{"\u00E9l\u00E8ve", "\u00E9l\u00E8ve"},
                    EscapeCase{"sep\u2028par\u2029", "sep\u2028par\u2029"},
                    EscapeCase{"\U0001F600", "\U0001F600"},
                    EscapeCase{"", ""}));

TEST(ToNDJSON, TitleWithSolidusAndControlCharacterInLogContext) {
    // The same escaping applies to the log message and to context keys as well as values.
    const auto line =
        IPCLogMessage("info", "orb.state/changed", IPCLogContext{{"title", "A/B\x02"}, {"k/\n", "v"}}).toNDJSON();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "{\"type\":\"log\",\"level\":\"info\",\"message\":\"orb.state\\/changed\","
              "\"context\":{\"title\":\"A\\/B\\u0002\",\"k\\/\\n\":\"v\"}}\n");
}

// Each text is tried in five places: meetingId, nextCalendarEventId, the log message, a context
// value and a context key.
TEST(ToNDJSON, TextThatIsNotUtf8GivesNoLine) {
    const std::string broken[] = {"\xFF", "a\xC3", "\xC0\xAF" /* overlong solidus */,
                                  "\xED\xA0\x80" /* encoded surrogate */, "\xF4\x90\x80\x80"};
    for (const auto& text : broken) {
        EXPECT_EQ(IPCActionMessage(IPCAction::dismiss, text).toNDJSON(), std::nullopt);
        // The braces are empty optionals, so only nextCalendarEventId carries the text.
        EXPECT_EQ(IPCActionMessage(IPCAction::dismiss, {}, {}, {}, text).toNDJSON(), std::nullopt);
        EXPECT_EQ(IPCLogMessage("info", text).toNDJSON(), std::nullopt);
        EXPECT_EQ(IPCLogMessage("info", "m", IPCLogContext{{"k", text}}).toNDJSON(), std::nullopt);
        EXPECT_EQ(IPCLogMessage("info", "m", IPCLogContext{{text, "v"}}).toNDJSON(), std::nullopt);
    }
}

TEST(ToSplitButtonsModel, NeedsBothIconsAndBothTooltips) {
    // The disabled flags are optional; the missing topDisabled becomes false in the model.
    const IPCSplitButtons full{"waveform", "Pause", std::nullopt, "stop.fill", "End", true};
    EXPECT_EQ(full.toSplitButtonsModel(),
              (SplitButtonsModel{OrbIcon::waveform(), "Pause", false, OrbIcon::system("stop.fill"), "End", true}));

    // Pointers to the four required members, so each is cleared in turn on a fresh copy of full.
    std::optional<std::string> IPCSplitButtons::*required[] = {&IPCSplitButtons::topIcon, &IPCSplitButtons::topTooltipText,
                                                               &IPCSplitButtons::bottomIcon,
                                                               &IPCSplitButtons::bottomTooltipText};
    for (auto member : required) {
        IPCSplitButtons lacking = full;
        (lacking.*member).reset();
        EXPECT_EQ(lacking.toSplitButtonsModel(), std::nullopt);
    }
}

TEST(ToSplitButtonsModel, IconTextsAndDisabledFlags) {
    // Only the exact name "waveform" maps to the waveform icon; any other name, "Waveform" and ""
    // included, becomes a system icon with that name. A missing bottomDisabled becomes false.
    const auto model = IPCSplitButtons{"Waveform", "", false, "", "t", std::nullopt}.toSplitButtonsModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->topIcon, OrbIcon::system("Waveform"));
    EXPECT_EQ(model->topTooltipText, "");
    EXPECT_FALSE(model->topDisabled);
    EXPECT_EQ(model->bottomIcon, OrbIcon::system(""));
    EXPECT_EQ(model->bottomIcon.kind, OrbIcon::Kind::system);
    EXPECT_FALSE(model->bottomDisabled);

    const auto disabled = IPCSplitButtons{"waveform", "a", true, "waveform", "b", true}.toSplitButtonsModel();
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->topIcon.kind, OrbIcon::Kind::waveform);
    EXPECT_EQ(disabled->bottomIcon.kind, OrbIcon::Kind::waveform);
    EXPECT_TRUE(disabled->topDisabled);
    EXPECT_TRUE(disabled->bottomDisabled);
}

}  // namespace
}  // namespace orb

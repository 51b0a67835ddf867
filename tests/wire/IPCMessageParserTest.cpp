/*
 * Tests for IPCMessageParser's three readers (parseType, parseStateUpdate and parseError) and for
 * parseJsonObject, which sits beneath them. Most readers are run twice, once on the raw line and
 * once on an IPCParsedLine over the same string, and must give the same answer both ways. An
 * IPCParsedLine parses on its first read and keeps the document for the readers after it. Across
 * the cases, a line reads only if the whole of it is one JSON object in valid UTF-8. Unknown
 * members are skipped at any depth, known members of the wrong JSON type reject the message, and
 * the last of a repeated member wins.
 */
#include <gtest/gtest.h>

#include <string>

#include "wire/IPCMessageParser.h"
#include "wire/IPCParsedLine.h"

namespace orb {
namespace {

using namespace std::string_literals;

// One line and the type parseType must give for it, with nullopt where the line gives no type at
// all.
struct TypeCase {
    std::string line;
    std::optional<IPCIncomingType> expected;
};

class ParseType : public testing::TestWithParam<TypeCase> {};

// The same line goes through both the text form and the parsed form, so every case below also
// checks that the two routes agree.
TEST_P(ParseType, ReadsOnlyTheTypeMember) {
    EXPECT_EQ(IPCMessageParser::parseType(GetParam().line), GetParam().expected) << GetParam().line;
    const IPCParsedLine parsed(GetParam().line);
    EXPECT_EQ(IPCMessageParser::parseType(parsed), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseType,
    testing::Values(
        TypeCase{R"({"type":"state_update"})", IPCIncomingType::stateUpdate},
        TypeCase{R"({"type":"error"})", IPCIncomingType::error},
        TypeCase{R"({"type":"terminate"})", IPCIncomingType::terminate},
        TypeCase{R"({"type":"pid","pid":4242})", IPCIncomingType::pid},
        TypeCase{R"({"type":"pid","pid":"not a number"})", IPCIncomingType::pid},
        TypeCase{R"({"type":"state_update","state":5})", IPCIncomingType::stateUpdate},  // nothing else read
        TypeCase{R"( {"type" : "pid"} )", IPCIncomingType::pid},
        TypeCase{R"({"type":"p\u0069d"})", IPCIncomingType::pid},
        TypeCase{R"({"type":"error","type":"pid"})", IPCIncomingType::pid},  // last repeat wins
        TypeCase{"PID: 4242", std::nullopt},
        TypeCase{R"(["type","pid"])", std::nullopt},
        TypeCase{R"([{"type":"pid"}])", std::nullopt},
        TypeCase{R"("pid")", std::nullopt},
        TypeCase{"42", std::nullopt},
        TypeCase{"true", std::nullopt},
        TypeCase{"null", std::nullopt},
        TypeCase{"", std::nullopt},
        TypeCase{"{}", std::nullopt},
        TypeCase{R"({"type":5})", std::nullopt},
        TypeCase{R"({"type":null})", std::nullopt},
        TypeCase{R"({"type":["pid"]})", std::nullopt},
        TypeCase{R"({"type":"Terminate"})", std::nullopt},
        TypeCase{R"({"type":" pid"})", std::nullopt},
        TypeCase{R"({"type":"ready"})", std::nullopt},
        TypeCase{R"({"type":"pid")", std::nullopt},
        TypeCase{R"({"type":"pid",})", std::nullopt},
        TypeCase{R"({"type":'pid'})", std::nullopt},
        TypeCase{R"({"type":"pid"} // note)", std::nullopt},
        TypeCase{R"({"type":"pid"}{"type":"pid"})", std::nullopt},  // two objects on one line
        TypeCase{R"({"type":"pid"} {"type":"pid"})", std::nullopt},
        TypeCase{"{", std::nullopt},  // an object written over several lines
        TypeCase{R"(  "type": "pid")", std::nullopt},
        TypeCase{"}", std::nullopt},
        TypeCase{"{\"type\":\"pid\xFF\"}", std::nullopt},  // not UTF-8
        TypeCase{R"({"type":"pid\ud800"})", std::nullopt},  // lone surrogate
        // A NUL byte is read like any other: outside a string no JSON has one,
        // inside one it is an unescaped control character.
        TypeCase{"{\"type\":\"terminate\"}\0garbage"s, std::nullopt},
        TypeCase{"{\"type\":\"terminate\"}\0"s, std::nullopt},
        TypeCase{"{\"type\":\"pid\"}\0{\"type\":\"pid\"}"s, std::nullopt},
        TypeCase{"\0{\"type\":\"pid\"}"s, std::nullopt},
        TypeCase{"{\"type\":\"pid\"\0}"s, std::nullopt},
        TypeCase{"{\"type\":\"termi\0nate\"}"s, std::nullopt},
        TypeCase{"{\"type\":\"pid\",\"x\":\"a\0b\"}"s, std::nullopt},
        TypeCase{R"({"type":"terminate","x":"\u0000"})", IPCIncomingType::terminate}));  // escaped: fine

// 100,000 unclosed brackets must give none without running out of stack, both at the top level and
// inside an unknown member. Properly closed nesting of the same depth inside an unknown member
// must still let the known members read.
TEST(ParseDepth, HostileNestingNeitherCrashesNorFailsAnUnknownMember) {
    const std::string arrays(100'000, '[');
    EXPECT_EQ(IPCMessageParser::parseType(arrays), std::nullopt);
    const std::string inMember = R"({"type":"pid","x":)" + arrays;
    EXPECT_EQ(IPCMessageParser::parseType(inMember), std::nullopt);
    std::string balanced = R"({"type":"state_update","state":"crescentIdle","x":)";
    // Each round opens one object with member "a", so after 50,000 rounds the "1" is the innermost
    // value. The 50,000 closing braces then close them all, and the last brace closes the outer
    // object.
    for (int i = 0; i < 50'000; ++i) balanced += "{\"a\":";
    balanced += "1";
    balanced += std::string(50'000, '}');
    balanced += "}";
    const auto update = IPCMessageParser::parseStateUpdate(balanced);
    ASSERT_TRUE(update);  // unknown members are ignored, however deep
    EXPECT_EQ(update->state, OrbState::crescentIdle);
    // 100,000 brackets opened and then closed inside "x" make a valid, deep, ignored member, so
    // the type still reads as pid.
    const std::string deepPid = R"({"type":"pid","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_EQ(IPCMessageParser::parseType(deepPid), IPCIncomingType::pid);
}

TEST(ParseDepth, ModestNestingInUnknownMembersAndBracketsInTextsAreFine) {
    std::string line = R"({"type":"state_update","state":"crescentIdle","extra":)";
    // Twenty levels of arrays is ordinary nesting. The title's brackets and braces sit inside a
    // string, so they are text rather than structure, and the escaped quote does not end the
    // string early.
    line += std::string(20, '[') + std::string(20, ']');
    line += R"(,"title":")" + std::string(1000, '[') + R"(\"{{{"})";
    const auto update = IPCMessageParser::parseStateUpdate(line);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->title, std::string(1000, '[') + "\"{{{");
}

TEST(ParseStateUpdate, MinimalUpdateHasEveryOptionalAbsent) {
    // Only type and state are given, so the result must equal a default IPCStateUpdate with just
    // those two set, meaning every optional member stays absent.
    const auto update = IPCMessageParser::parseStateUpdate(R"({"type":"state_update","state":"crescentIdle"})");
    ASSERT_TRUE(update);
    IPCStateUpdate expected;
    expected.type = "state_update";
    expected.state = OrbState::crescentIdle;
    EXPECT_EQ(*update, expected);
}

TEST(ParseStateUpdate, EveryMemberIsRead) {
    const auto update = IPCMessageParser::parseStateUpdate(R"({
        "type":"state_update","state":"panelScheduledBackToBack",
        "title":"T","subtitle":"S","startTime":"2024-01-02T03:04:05Z",
        "attendees":[{"name":"N","email":"e@x","profileImageUrl":"https://x/p.png"},{}],
        "expandedKind":"inMeeting","captureMode":"capturing",
        "splitButtons":{"topIcon":"waveform","topTooltipText":"Pause","topDisabled":true,
                        "bottomIcon":"stop.fill","bottomTooltipText":"End","bottomDisabled":false},
        "meetingId":"m1","calendarEventId":"c1","primaryButtonIcon":"play.fill",
        "primaryButtonTooltip":"Go","currentMeetingTitle":"Now","nextMeetingTitle":"Next",
        "nextStartTime":"2024-01-02T04:00:00Z","nextMeetingId":"m2","nextCalendarEventId":"c2"})");
    ASSERT_TRUE(update);
    IPCStateUpdate expected;
    expected.type = "state_update";
    expected.state = OrbState::panelScheduledBackToBack;
    expected.title = "T";
    expected.subtitle = "S";
    expected.startTime = "2024-01-02T03:04:05Z";
    // The empty object {} in the line becomes a default-constructed IPCAttendee, so it is accepted
    // with all three fields absent.
    expected.attendees = std::vector<IPCAttendee>{{"N", "e@x", "https://x/p.png"}, {}};
    expected.expandedKind = "inMeeting";
    expected.captureMode = "capturing";
    // Aggregate order here is topIcon, topTooltipText, topDisabled, bottomIcon, bottomTooltipText,
    // bottomDisabled, matching the line's members one by one.
    expected.splitButtons = IPCSplitButtons{"waveform", "Pause", true, "stop.fill", "End", false};
    expected.meetingId = "m1";
    expected.calendarEventId = "c1";
    expected.primaryButtonIcon = "play.fill";
    expected.primaryButtonTooltip = "Go";
    expected.currentMeetingTitle = "Now";
    expected.nextMeetingTitle = "Next";
    expected.nextStartTime = "2024-01-02T04:00:00Z";
    expected.nextMeetingId = "m2";
    expected.nextCalendarEventId = "c2";
    EXPECT_EQ(*update, expected);
}

// Lines that read, with the member that shows how they were read.
TEST(ParseStateUpdate, AcceptedVariants) {
    // The head has no closing brace, so each tail below adds its members and closes the object.
    const std::string head = R"({"type":"state_update","state":"crescentIdle")";
    auto parse = [&](const std::string& tail) { return IPCMessageParser::parseStateUpdate(head + tail); };

    // A null member and an empty string are kept apart: null reads as absent, while "" reads as
    // present and empty.
    auto u = parse(R"(,"title":null})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->title, std::nullopt);

    u = parse(R"(,"title":""})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->title, "");

    u = parse(R"(,"attendees":[]})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attendees, std::vector<IPCAttendee>{});

    u = parse(R"(,"attendees":[{}]})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attendees, std::vector<IPCAttendee>{IPCAttendee{}});

    u = parse(R"(,"attendees":null,"splitButtons":null})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attendees, std::nullopt);
    EXPECT_EQ(u->splitButtons, std::nullopt);

    // Inside an attendee, null also means absent. By contrast, a null element of the attendees
    // array rejects the whole update (see the rejected cases).
    u = parse(R"(,"attendees":[{"name":null,"email":"e"}]})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attendees, (std::vector<IPCAttendee>{{std::nullopt, "e", std::nullopt}}));

    // Unknown members are skipped at every level: at the top, inside an attendee and inside
    // splitButtons.
    u = parse(R"(,"future":{"x":[1,2]},"attendees":[{"name":"N","age":3}],)"
              R"("splitButtons":{"topIcon":"a","colour":"red"}})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attendees, (std::vector<IPCAttendee>{{"N", std::nullopt, std::nullopt}}));
    EXPECT_EQ(u->splitButtons, (IPCSplitButtons{"a", {}, {}, {}, {}, {}}));

    // The parser accepts this partial set of split buttons. It is toSplitButtonsModel that gives
    // none for it, here with bottomTooltipText and both disabled flags absent.
    u = parse(R"(,"splitButtons":{"topIcon":"a","topTooltipText":"b","bottomIcon":"c"}})");
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->splitButtons);
    EXPECT_EQ(u->splitButtons->toSplitButtonsModel(), std::nullopt);

    // The type's value is not tested again here.
    u = IPCMessageParser::parseStateUpdate(R"({"type":"error","state":"expandedReady"})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->type, "error");
    EXPECT_EQ(u->state, OrbState::expandedReady);

    // The last of a repeated member wins, the earlier one is not checked.
    u = IPCMessageParser::parseStateUpdate(R"({"type":"state_update","state":5,"state":"expandedReady"})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->state, OrbState::expandedReady);
}

TEST(ParseStateUpdate, EscapesAndUnicodeInTexts) {
    const auto u = IPCMessageParser::parseStateUpdate(
        "{\"type\":\"state_update\",\"state\":\"crescentIdle\","
        "\"title\":\"q\\\"b\\\\s\\/n\\nt\\tu\\u00e9\\ud83d\\ude00\\u0000z\","
        "\"subtitle\":\"line\xE2\x80\xA8sep \xC3\xA9\"}");
    ASSERT_TRUE(u);
    // The s suffix is needed here too, so that the expected text keeps its NUL and the "z" after
    // it.
    EXPECT_EQ(u->title, "q\"b\\s/n\nt\tu\u00E9\U0001F600\0z"s);
    EXPECT_EQ(u->subtitle, "line\u2028sep \u00E9");
}

class RejectedStateUpdate : public testing::TestWithParam<std::string> {};

// A rejection must hold on both routes: the raw text and an IPCParsedLine over it.
TEST_P(RejectedStateUpdate, GivesNone) {
    EXPECT_EQ(IPCMessageParser::parseStateUpdate(GetParam()), std::nullopt) << GetParam();
    const IPCParsedLine parsed(GetParam());
    EXPECT_EQ(IPCMessageParser::parseStateUpdate(parsed), std::nullopt) << GetParam();
}

// State names match exactly, so case or a leading space rejects. Any known member of the wrong
// JSON type rejects the whole update, even an optional one such as title or meetingId. The
// splitButtons flags must be JSON booleans, so "true", 1 and 0 all reject. A raw newline inside a
// string is an unescaped control character, and a text that is not valid UTF-8 rejects as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedStateUpdate,
    testing::Values(
        R"({"type":"state_update"})",
        R"({"type":"state_update","state":"CrescentIdle"})",
        R"({"type":"state_update","state":" crescentIdle"})",
        R"({"type":"state_update","state":null})",
        R"({"type":"state_update","state":5})",
        R"({"type":"state_update","state":["crescentIdle"]})",
        R"({"state":"crescentIdle"})",
        R"({"type":null,"state":"crescentIdle"})",
        R"({"type":1,"state":"crescentIdle"})",
        R"({"type":"state_update","state":"crescentIdle","title":5})",
        R"({"type":"state_update","state":"crescentIdle","meetingId":42})",
        R"({"type":"state_update","state":"crescentIdle","startTime":1700000000})",
        R"({"type":"state_update","state":"crescentIdle","expandedKind":true})",
        R"({"type":"state_update","state":"crescentIdle","nextCalendarEventId":{}})",
        R"({"type":"state_update","state":"crescentIdle","attendees":[null]})",
        R"({"type":"state_update","state":"crescentIdle","attendees":[{},"x"]})",
        R"({"type":"state_update","state":"crescentIdle","attendees":{}})",
        R"({"type":"state_update","state":"crescentIdle","attendees":"x"})",
        R"({"type":"state_update","state":"crescentIdle","attendees":[{"email":7}]})",
        R"({"type":"state_update","state":"crescentIdle","attendees":[{"profileImageUrl":false}]})",
        R"({"type":"state_update","state":"crescentIdle","splitButtons":[]})",
        R"({"type":"state_update","state":"crescentIdle","splitButtons":"x"})",
        R"({"type":"state_update","state":"crescentIdle","splitButtons":{"topDisabled":"true"}})",
        R"({"type":"state_update","state":"crescentIdle","splitButtons":{"topDisabled":1}})",
        R"({"type":"state_update","state":"crescentIdle","splitButtons":{"bottomDisabled":0}})",
        R"({"type":"state_update","state":"crescentIdle","splitButtons":{"bottomIcon":5}})",
        R"([{"type":"state_update","state":"crescentIdle"}])",
        R"("state_update")",
        R"({"type":"state_update","state":"crescentIdle")",
        R"({"type":"state_update","state":"crescentIdle",})",
        R"({"type":"state_update","state":"crescentIdle","title":"\ud800"})",
        "{\"type\":\"state_update\",\"state\":\"crescentIdle\",\"title\":\"a\nb\"}",  // raw control character
        "{\"type\":\"state_update\",\"state\":\"crescentIdle\",\"title\":\"\xC3\"}",
        "{\"type\":\"state_update\",\"state\":\"crescentIdle\"}\0junk"s,
        "{\"type\":\"state_update\",\"state\":\"crescentIdle\",\"title\":\"a\0b\"}"s,
        "{\"type\":\"state_update\",\"state\":\"crescentIdle\"}\0{\"type\":\"pid\"}"s));

// shake is required and must be a JSON boolean. message is optional: null reads as absent and a
// string is kept. An unknown member such as "code" is ignored. The aggregate order is type, shake,
// message.
TEST(ParseError, ShakeRequiredMessageOptional) {
    auto e = IPCMessageParser::parseError(R"({"type":"error","shake":true})");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (IPCErrorMessage{"error", true, std::nullopt}));

    e = IPCMessageParser::parseError(R"({"type":"error","shake":false,"message":"boom","code":3})");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (IPCErrorMessage{"error", false, "boom"}));

    e = IPCMessageParser::parseError(R"({"type":"error","shake":true,"message":null})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, std::nullopt);

    // Each line here must give none: shake missing, not a boolean or null; message not a string;
    // type missing or not a string; an array around the object; or invalid UTF-8 in the message.
    for (const char* line : {R"({"type":"error"})", R"({"type":"error","shake":1})",
                             R"({"type":"error","shake":"true"})", R"({"type":"error","shake":null})",
                             R"({"type":"error","shake":true,"message":5})", R"({"shake":true})",
                             R"({"type":false,"shake":true})", R"([{"type":"error","shake":true}])",
                             "{\"type\":\"error\",\"shake\":true,\"message\":\"\xFF\"}"})
        EXPECT_EQ(IPCMessageParser::parseError(line), std::nullopt) << line;
    // These lines hold a NUL after the object or inside the message, and they must be refused both
    // as text and through IPCParsedLine.
    for (const std::string& line : {"{\"type\":\"error\",\"shake\":true}\0x"s,
                                   "{\"type\":\"error\",\"shake\":true,\"message\":\"a\0\"}"s}) {
        EXPECT_EQ(IPCMessageParser::parseError(line), std::nullopt);
        EXPECT_EQ(IPCMessageParser::parseError(IPCParsedLine(line)), std::nullopt);
    }
}

// --- one parse per line -------------------------------------------------------------

TEST(ParsedLine, GivesWhatTheTextFormsGive) {
    // The lines cover a full update, an unknown state, a full error, an error without shake, a
    // terminate, a non-JSON line and an empty line, so each reader meets lines that pass and lines
    // that fail.
    const std::vector<std::string> lines = {
        R"({"type":"state_update","state":"panelDetectedInstantMeeting","title":"T","attendees":[{"name":"A"}]})",
        R"({"type":"state_update","state":"nope"})",
        R"({"type":"error","shake":true,"message":"m"})",
        R"({"type":"error"})",
        R"({"type":"terminate"})",
        "PID: 42",
        "",
    };
    for (const auto& line : lines) {
        const IPCParsedLine parsed(line);
        EXPECT_EQ(IPCMessageParser::parseType(parsed), IPCMessageParser::parseType(line)) << line;
        EXPECT_EQ(IPCMessageParser::parseStateUpdate(parsed), IPCMessageParser::parseStateUpdate(line)) << line;
        EXPECT_EQ(IPCMessageParser::parseError(parsed), IPCMessageParser::parseError(line)) << line;
        // The address check shows that text() returns the caller's own string rather than a copy,
        // so that string must outlive the parsed line.
        EXPECT_EQ(&parsed.text(), &line);
    }
}

TEST(ParsedLine, IsParsedOnFirstUseAndThenReadFromTheKeptDocument) {
    std::string line = R"({"type":"state_update","state":"crescentHover"})";
    const IPCParsedLine parsed(line);
    // Nothing has read the parsed line yet, so it has not parsed; the first reader call below is
    // what parses it.
    EXPECT_FALSE(parsed.isParsed());
    EXPECT_EQ(IPCMessageParser::parseType(parsed), IPCIncomingType::stateUpdate);
    EXPECT_TRUE(parsed.isParsed());
    // Changing the text behind the parsed line (which its users must not do)
    // shows that the readers that follow take the document made above.
    line = R"({"type":"error","shake":true})";
    // The state still comes from the text as it was at the first read. parseError then gives none
    // because the kept document is a state update without shake.
    const auto update = IPCMessageParser::parseStateUpdate(parsed);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->state, OrbState::crescentHover);
    EXPECT_EQ(IPCMessageParser::parseError(parsed), std::nullopt);

    const std::string notJson = "PID: 7";
    const IPCParsedLine none(notJson);
    // A line that is not JSON still counts as parsed once object() has tried it, and the result is
    // a null object rather than a retry on each read.
    EXPECT_EQ(none.object(), nullptr);
    EXPECT_TRUE(none.isParsed());
}

TEST(ParseJsonObject, ReadsTheWholeLineByItsLength) {
    EXPECT_TRUE(parseJsonObject(R"({"a":1})"));
    EXPECT_FALSE(parseJsonObject("{\"a\":1}\0{\"b\":2}"s));
    EXPECT_FALSE(parseJsonObject("[1]"));
    EXPECT_FALSE(parseJsonObject(std::string_view()));
    const auto object = parseJsonObject(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["a"].get<std::string>(), "x\0y"s);
}

}  // namespace
}  // namespace orb

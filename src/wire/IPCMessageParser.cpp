/*
 * Turns one inbound line's JSON object into typed messages: parseType says which kind the line is,
 * and parseStateUpdate and parseError read it into IPCStateUpdate or IPCErrorMessage. Both
 * overload sets end in the same readers (typeOf, readStateUpdate, readError), which take a pointer
 * to the parsed object, or null when the line is no JSON object. The readers read members through
 * MemberReader, which keeps one failure flag over all its reads. Each reader checks that flag and
 * returns none when it is down, so a single member of the wrong type fails the whole message.
 */
#include "wire/IPCMessageParser.h"

#include <nlohmann/json.hpp>

#include "wire/IPCParsedLine.h"

namespace orb {
namespace {

using Json = nlohmann::json;

// Reads the members of one object by the strict rules; the first member of a
// wrong type marks the whole read as failed.
class MemberReader {
public:
    // Keeps a reference, not a copy, so the object must outlive the reader; every caller here
    // makes the reader locally and drops it before returning.
    explicit MemberReader(const Json& object) : object_(object) {}

    // Once a read has failed, nothing sets the flag back to true.
    bool ok() const { return ok_; }

    // Missing or null gives none and leaves the flag alone; a present non-string gives none and
    // fails the reader. For example, {"title":null} reads as no title, while {"title":5} fails the
    // message.
    std::optional<std::string> optionalText(const char* key) {
        const Json* value = present(key);
        if (value == nullptr) return std::nullopt;
        if (!value->is_string()) return fail<std::string>();
        return value->get<std::string>();
    }

    // Same rules as optionalText: a string such as "true" is not a boolean and fails the reader.
    std::optional<bool> optionalBool(const char* key) {
        const Json* value = present(key);
        if (value == nullptr) return std::nullopt;
        if (!value->is_boolean()) return fail<bool>();
        return value->get<bool>();
    }

    // Missing or null fails the reader and gives an empty text. required() returns the overall
    // flag, not this key's presence, so after any earlier failure this also returns empty without
    // reading.
    std::string requiredText(const char* key) {
        if (!required(key)) return {};
        return optionalText(key).value_or(std::string());
    }

    // Gives false whenever the member is missing or the reader has already failed.
    bool requiredBool(const char* key) {
        if (!required(key)) return false;
        return optionalBool(key).value_or(false);
    }

    // A member that must be an object or an array when present.
    const Json* optionalNested(const char* key, Json::value_t kind) {
        // Missing or null gives null without failing, so the caller's if simply skips it. A value
        // of another kind also gives null but fails the reader, and the caller only sees that at
        // its next ok() check.
        const Json* value = present(key);
        if (value == nullptr) return nullptr;
        if (value->type() != kind) {
            ok_ = false;
            return nullptr;
        }
        return value;
    }

    // Folds a failure found outside this reader, such as one inside a nested reader, into this
    // reader's single flag.
    void failWhen(bool condition) {
        if (condition) ok_ = false;
    }

private:
    // Missing and null both read as absent.
    const Json* present(const char* key) const {
        const auto it = object_.find(key);
        // A JSON null counts as missing for optional and required members alike, so
        // {"message":null} reads like no message.
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    bool required(const char* key) {
        if (present(key) == nullptr) ok_ = false;
        return ok_;
    }

    template <typename T>
    std::optional<T> fail() {
        ok_ = false;
        return std::nullopt;
    }

    const Json& object_;
    bool ok_ = true;
};

// A non-object element such as a string or null gives none, and readStateUpdate then drops the
// whole update. All three members are optional, so {} is a valid attendee with nothing set.
std::optional<IPCAttendee> readAttendee(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    MemberReader reader(element);
    IPCAttendee attendee;
    attendee.name = reader.optionalText("name");
    attendee.email = reader.optionalText("email");
    attendee.profileImageUrl = reader.optionalText("profileImageUrl");
    if (!reader.ok()) return std::nullopt;
    return attendee;
}

// Called only on an object, because optionalNested has already checked its kind. Every member is
// optional here; toSplitButtonsModel decides later whether enough of them are present.
std::optional<IPCSplitButtons> readSplitButtons(const Json& object) {
    MemberReader reader(object);
    IPCSplitButtons buttons;
    buttons.topIcon = reader.optionalText("topIcon");
    buttons.topTooltipText = reader.optionalText("topTooltipText");
    buttons.topDisabled = reader.optionalBool("topDisabled");
    buttons.bottomIcon = reader.optionalText("bottomIcon");
    buttons.bottomTooltipText = reader.optionalText("bottomTooltipText");
    buttons.bottomDisabled = reader.optionalBool("bottomDisabled");
    if (!reader.ok()) return std::nullopt;
    return buttons;
}

// Takes the exact, case-sensitive text of "type". A missing type, a null type or a non-string type
// such as 7 gives none, and so does any text that is not one of the listed raw values.
std::optional<IPCIncomingType> typeOf(const Json* object) {
    if (object == nullptr) return std::nullopt;
    const auto it = object->find("type");
    if (it == object->end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    // A new IPCIncomingType value must be added to this list, or lines of that type stay unknown.
    for (auto type : {IPCIncomingType::stateUpdate, IPCIncomingType::error,
                      IPCIncomingType::terminate, IPCIncomingType::pid})
        if (text == rawValue(type)) return type;
    return std::nullopt;
}

// type and state are required, and the state text must be an OrbState raw value, so "sideways"
// gives none. The early ok() check returns before a missing state is looked up.
std::optional<IPCStateUpdate> readStateUpdate(const Json* object) {
    if (object == nullptr) return std::nullopt;
    MemberReader reader(*object);
    IPCStateUpdate update;
    // Only required to be a string; this reader does not compare it with "state_update".
    update.type = reader.requiredText("type");
    const std::string stateName = reader.requiredText("state");
    if (!reader.ok()) return std::nullopt;
    const auto state = orbStateFromRawValue(stateName);
    if (!state) return std::nullopt;
    update.state = *state;
    update.title = reader.optionalText("title");
    update.subtitle = reader.optionalText("subtitle");
    update.startTime = reader.optionalText("startTime");
    // One bad attendee returns none at once, without waiting for the final check. An attendees
    // member that is not an array fails the reader instead.
    if (const Json* list = reader.optionalNested("attendees", Json::value_t::array)) {
        std::vector<IPCAttendee> attendees;
        attendees.reserve(list->size());
        for (const Json& element : *list) {
            auto attendee = readAttendee(element);
            if (!attendee) return std::nullopt;
            attendees.push_back(std::move(*attendee));
        }
        update.attendees = std::move(attendees);
    }
    update.expandedKind = reader.optionalText("expandedKind");
    update.captureMode = reader.optionalText("captureMode");
    if (const Json* buttons = reader.optionalNested("splitButtons", Json::value_t::object)) {
        update.splitButtons = readSplitButtons(*buttons);
        // readSplitButtons has its own reader, so its failure has to be carried over here. Without
        // this, a wrongly typed member inside splitButtons would leave the update valid with
        // splitButtons simply unset.
        reader.failWhen(!update.splitButtons);
    }
    update.meetingId = reader.optionalText("meetingId");
    update.calendarEventId = reader.optionalText("calendarEventId");
    update.primaryButtonIcon = reader.optionalText("primaryButtonIcon");
    update.primaryButtonTooltip = reader.optionalText("primaryButtonTooltip");
    update.currentMeetingTitle = reader.optionalText("currentMeetingTitle");
    update.nextMeetingTitle = reader.optionalText("nextMeetingTitle");
    update.nextStartTime = reader.optionalText("nextStartTime");
    update.nextMeetingId = reader.optionalText("nextMeetingId");
    update.nextCalendarEventId = reader.optionalText("nextCalendarEventId");
    // Catches failures after the first check: a wrong type in any optional text, or an attendees
    // or splitButtons member of the wrong kind.
    if (!reader.ok()) return std::nullopt;
    return update;
}

// shake is required and must be a boolean; message may be missing or null. For example,
// {"type":"error","message":"no shake"} gives none.
std::optional<IPCErrorMessage> readError(const Json* object) {
    if (object == nullptr) return std::nullopt;
    MemberReader reader(*object);
    IPCErrorMessage error;
    error.type = reader.requiredText("type");
    error.shake = reader.requiredBool("shake");
    error.message = reader.optionalText("message");
    if (!reader.ok()) return std::nullopt;
    return error;
}

}  // namespace

// Parses the line anew on each call, so parseType followed by parseStateUpdate parses it twice.
std::optional<IPCIncomingType> IPCMessageParser::parseType(std::string_view line) {
    const auto object = parseJsonObject(line);
    return typeOf(object ? &*object : nullptr);
}

std::optional<IPCStateUpdate> IPCMessageParser::parseStateUpdate(std::string_view line) {
    const auto object = parseJsonObject(line);
    return readStateUpdate(object ? &*object : nullptr);
}

std::optional<IPCErrorMessage> IPCMessageParser::parseError(std::string_view line) {
    const auto object = parseJsonObject(line);
    return readError(object ? &*object : nullptr);
}

// object() parses on its first call and keeps the result, so the later readers of the same line
// reuse that parse.
std::optional<IPCIncomingType> IPCMessageParser::parseType(const IPCParsedLine& line) {
    return typeOf(line.object());
}

std::optional<IPCStateUpdate> IPCMessageParser::parseStateUpdate(const IPCParsedLine& line) {
    return readStateUpdate(line.object());
}

std::optional<IPCErrorMessage> IPCMessageParser::parseError(const IPCParsedLine& line) {
    return readError(line.object());
}

}  // namespace orb

#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orb {

// The line as one JSON object (RFC 8259), or none when it is not JSON or its
// top-level value is not an object. The whole line is read by its length: a
// NUL byte anywhere makes it not JSON (outside a string it is no JSON token,
// inside one it is an unescaped control character). A repeated member keeps
// its last value.
std::optional<nlohmann::json> parseJsonObject(std::string_view line);

// One inbound line together with its JSON reading, so that a line is parsed
// at most once however many readers look at it: the socket server's process-id
// capture and then the delegate's dispatch (type, then the message).
//
// The reading is made on the first call of object() and kept. The value
// refers to the line it was made from and does not own it: it is meant to be
// made and used within one step on one thread (the server's executor, during
// the delegate's callback); keep neither it nor the line beyond that.
class IPCParsedLine {
public:
    explicit IPCParsedLine(const std::string& line) : line_(&line) {}

    // The line as received: without its LF and a trailing CR.
    const std::string& text() const { return *line_; }

    // The line as a JSON object; null when it is none.
    const nlohmann::json* object() const;

    // Whether object() has already parsed the line (for observation).
    bool isParsed() const { return parsed_; }

private:
    const std::string* line_;
    mutable bool parsed_ = false;
    mutable std::optional<nlohmann::json> object_;
};

}  // namespace orb

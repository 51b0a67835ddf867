#pragma once

#include <optional>
#include <string_view>

#include "wire/IPCMessages.h"

namespace orb {

class IPCParsedLine;

// Reads one inbound line (without its line feed). Strict: a member of the
// wrong JSON type fails the whole message; unknown members are ignored. The
// whole line is read by its length; a NUL byte makes it not JSON. Every
// failure is none; nothing is logged here.
//
// Each function comes twice. The text forms parse the line on every call.
// The IPCParsedLine forms read the line's one parsed document (made by the
// first reader that needs it, and kept), so that a dispatch that asks for
// the type and then for the message parses the line once; both forms give
// the same result for the same line.
struct IPCMessageParser {
    static std::optional<IPCIncomingType> parseType(std::string_view line);
    static std::optional<IPCStateUpdate> parseStateUpdate(std::string_view line);
    static std::optional<IPCErrorMessage> parseError(std::string_view line);

    static std::optional<IPCIncomingType> parseType(const IPCParsedLine& line);
    static std::optional<IPCStateUpdate> parseStateUpdate(const IPCParsedLine& line);
    static std::optional<IPCErrorMessage> parseError(const IPCParsedLine& line);
};

}  // namespace orb

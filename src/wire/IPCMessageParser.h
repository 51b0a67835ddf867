#pragma once

#include <optional>
#include <string_view>

#include "wire/IPCMessages.h"

namespace orb {

// Reads one inbound line (without its line feed). Strict: a member of the
// wrong JSON type fails the whole message; unknown members are ignored.
// Every failure is none; nothing is logged here.
struct IPCMessageParser {
    static std::optional<IPCIncomingType> parseType(std::string_view line);
    static std::optional<IPCStateUpdate> parseStateUpdate(std::string_view line);
    static std::optional<IPCErrorMessage> parseError(std::string_view line);
};

}  // namespace orb

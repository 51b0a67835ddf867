#include "wire/IPCParsedLine.h"

namespace orb {

std::optional<nlohmann::json> parseJsonObject(std::string_view line) {
    // The reader stops at a NUL byte as if the text ended there, and would take
    // `{"type":"terminate"}` NUL `garbage` for a terminate command.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    // The reader parses and frees without recursion, so depth costs no stack.
    nlohmann::json value =
        nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

const nlohmann::json* IPCParsedLine::object() const {
    if (!parsed_) {
        object_ = parseJsonObject(*line_);
        parsed_ = true;
    }
    return object_ ? &*object_ : nullptr;
}

}  // namespace orb

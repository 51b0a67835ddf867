#include "wire/NDJSONWriter.h"

#include <nlohmann/json.hpp>

namespace orb {
namespace {

using Json = nlohmann::ordered_json;

// nlohmann never writes the solidus escaped. Outside strings the compact form
// has no '/', and inside them a 0x2F byte is always the solidus itself (UTF-8
// continuation bytes are 0x80 and above), so escaping every '/' is exact.
std::string escapingSolidus(const std::string& compact) {
    std::string out;
    out.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

NDJSONWriter& NDJSONWriter::text(std::string_view key, std::string_view value) {
    members_.emplace_back(std::string(key), Value(std::string(value)));
    return *this;
}

NDJSONWriter& NDJSONWriter::optionalText(std::string_view key,
                                         const std::optional<std::string>& value) {
    if (value) text(key, *value);
    return *this;
}

NDJSONWriter& NDJSONWriter::object(std::string_view key, const TextMembers& members) {
    members_.emplace_back(std::string(key), Value(members));
    return *this;
}

NDJSONWriter& NDJSONWriter::optionalObject(std::string_view key,
                                           const std::optional<TextMembers>& members) {
    if (members) object(key, *members);
    return *this;
}

std::optional<std::string> NDJSONWriter::line() const {
    Json root = Json::object();
    for (const auto& [key, value] : members_) {
        if (const auto* textValue = std::get_if<std::string>(&value)) {
            root[key] = *textValue;
        } else {
            Json nested = Json::object();
            for (const auto& [nestedKey, nestedValue] : std::get<TextMembers>(value))
                nested[nestedKey] = nestedValue;
            root[key] = std::move(nested);
        }
    }
    std::string compact;
    try {
        // Strict: a key or text that is not valid UTF-8 cannot be written.
        compact = root.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    std::string out = escapingSolidus(compact);
    out += '\n';
    return out;
}

}  // namespace orb

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orb {

// Builds one outbound JSON object whose values are texts or objects of texts,
// and writes it as a line: compact, the solidus escaped as "\/", control
// characters escaped, everything from U+0080 on as raw UTF-8, one LF at the end.
class NDJSONWriter {
public:
    using TextMembers = std::vector<std::pair<std::string, std::string>>;

    NDJSONWriter& text(std::string_view key, std::string_view value);
    // Left out entirely when absent.
    NDJSONWriter& optionalText(std::string_view key, const std::optional<std::string>& value);
    NDJSONWriter& object(std::string_view key, const TextMembers& members);
    NDJSONWriter& optionalObject(std::string_view key, const std::optional<TextMembers>& members);

    // None when a key or a text is not valid UTF-8.
    std::optional<std::string> line() const;

private:
    using Value = std::variant<std::string, TextMembers>;
    std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace orb

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text rules on UTF-8, through ICU. A "character" here is a
// user-perceived character: an extended grapheme cluster.
namespace orb::unicode {

std::size_t characterCount(std::string_view utf8);

// The number of characters and where the last one starts (0 when empty).
struct CharacterSegmentation {
    std::size_t count = 0;
    std::size_t lastStart = 0;
};
CharacterSegmentation segmentCharacters(std::string_view utf8);

// Every character, in order, as a view into `utf8`.
std::vector<std::string_view> characters(std::string_view utf8);

// The first `count` characters (all of them when there are fewer).
std::string_view leadingCharacters(std::string_view utf8, std::size_t count);

// Full, locale-independent upper-casing: one character may become several (ß -> SS).
std::string upperCased(std::string_view utf8);

// Drops every leading and trailing code point for which `drop` holds; what
// lies between stays. A byte sequence that is not UTF-8 is seen as U+FFFD.
std::string_view trimming(std::string_view utf8, bool (*drop)(char32_t));

// Drops code points that are not a letter, a mark or a number (general
// categories L, M, N).
std::string_view trimmingNonAlphanumerics(std::string_view utf8);

// Drops white space and line breaks: the separators (Zs, Zl, Zp), the
// controls U+0009 to U+000D, and U+0085.
std::string_view trimmingWhiteSpaceAndNewlines(std::string_view utf8);

}  // namespace orb::unicode

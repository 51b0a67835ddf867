#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text rules on UTF-8, through ICU. A "character" here is a
// user-perceived character: an extended grapheme cluster.
namespace orb::unicode {

std::size_t characterCount(std::string_view utf8);

// Every character, in order, as a view into `utf8`.
std::vector<std::string_view> characters(std::string_view utf8);

// The first `count` characters (all of them when there are fewer).
std::string_view leadingCharacters(std::string_view utf8, std::size_t count);

// Full, locale-independent upper-casing: one character may become several (ß -> SS).
std::string upperCased(std::string_view utf8);

// Drops every leading and trailing code point that is not a letter, a mark or
// a number (general categories L, M, N); what lies between stays.
std::string_view trimmingNonAlphanumerics(std::string_view utf8);

}  // namespace orb::unicode

#pragma once
#include <string>
#include <string_view>

namespace orb {

// A log message as one line of visible text: every C0 control character and
// DEL becomes "\xNN" ("\n", "\r" and "\t" for the common three), every C1
// control character "\u00NN", and every byte that is not part of valid UTF-8
// "\xNN", so nothing a host sends reaches a terminal or a journal reader as a
// control. Everything else is kept as it is.
std::string escapeControlCharacters(std::string_view message);

}  // namespace orb

/*
 * Scans a compiler's full function name once while tracking angle and square bracket depth. Each
 * top-level space moves the name start past it, and the first top-level '(' ends the name. A name
 * beginning with "operator" is handled on its own so that its symbols stay in the name.
 */
#include "log/LogFunctionName.h"

namespace orb {

std::string_view bareFunctionName(std::string_view full) {
    constexpr std::string_view kOperator = "operator";
    int depth = 0;  // inside <...> or [...]
    std::size_t start = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        const bool nameStarts = i == 0 || full[i - 1] == ':' || full[i - 1] == ' ';
        if (nameStarts && full.substr(i, kOperator.size()) == kOperator) {
            // An operator's own symbols ("operator()", "operator<") are part of the name.
            std::size_t j = i + kOperator.size();
            if (full.substr(j, 2) == "()") j += 2;
            while (j < full.size() && full[j] != '(') ++j;
            // An operator inside brackets, or one with no parameter list after it, leaves the name
            // unreadable.
            if (depth != 0 || j >= full.size()) return full;
            return full.substr(start, j - start);
        }
        if (c == '<' || c == '[') ++depth;
        else if ((c == '>' || c == ']') && depth > 0) --depth;
        else if (depth == 0 && c == ' ') start = i + 1;
        else if (depth == 0 && c == '(') return i > start ? full.substr(start, i - start) : full;
    }
    return full;
}

}  // namespace orb

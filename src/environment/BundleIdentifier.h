#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace orb {

// The production bundle identifier a build accepts, and the bus-name rule the
// session-bus registry uses; the same rule as the build's own check
// (src/app/BundleIdentifier.cmake). Every environment's identifier
// must be a well-known session-bus name, because the single-instance rule
// finds running orbs by that name: at most 255 characters, two or more
// dot-separated pieces of [A-Za-z0-9_-], none empty and none starting with a
// digit. The last piece must not name another environment.

constexpr bool isValidBusName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    std::size_t elements = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view element =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
        for (char c : element) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '_' || c == '-';
            if (!ok) return false;
        }
        ++elements;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return elements >= 2;
}

// The longest suffix an environment adds to the production identifier.
inline constexpr std::string_view kLongestEnvironmentSuffix = ".staging";

constexpr bool isAcceptedProductionBundleIdentifier(std::string_view id) {
    if (!isValidBusName(id)) return false;
    if (id.size() + kLongestEnvironmentSuffix.size() > 255) return false;
    const std::string_view last = id.substr(id.rfind('.') + 1);
    constexpr std::array<std::string_view, 4> others = {"local", "dev", "staging", "beta"};
    for (std::string_view other : others)
        if (last == other) return false;
    return true;
}

}  // namespace orb

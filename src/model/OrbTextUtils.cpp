/*
 * Turns the gap between a start time and now into a countdown sentence up to a minute before the
 * start, or a count-up sentence until two minutes after it.
 */
#include "model/OrbTextUtils.h"

#include <cmath>
#include <cstdio>

namespace orb::OrbTextUtils {
namespace {

std::string clockText(long seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", seconds / 60, seconds % 60);
    return buffer;
}

}  // namespace

std::optional<std::string> formatCountdownTime(Date startTime, Date now) {
    const double d = startTime - now;
    if (std::isnan(d)) return std::nullopt;  // no instant to count to
    // Before the start the seconds round up and after it they round down: 0.2 s left shows "0:01",
    // 119.9 s past shows "1:59 ago", and 120 s past gives none.
    if (d > 0) {
        if (d > 60) return std::nullopt;
        return "Scheduled to start in " + clockText(static_cast<long>(std::ceil(d)));
    }
    const double past = std::floor(-d);
    if (past >= 120) return std::nullopt;
    return "Scheduled to start " + clockText(static_cast<long>(past)) + " ago";
}

}  // namespace orb::OrbTextUtils

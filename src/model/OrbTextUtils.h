#pragma once

#include <optional>
#include <string>

#include "model/Time.h"

namespace orb::OrbTextUtils {

// "Scheduled to start in M:SS" up to a minute before the start,
// "Scheduled to start M:SS ago" until two minutes after it, else none.
std::optional<std::string> formatCountdownTime(Date startTime, Date now);

}  // namespace orb::OrbTextUtils

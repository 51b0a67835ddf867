#pragma once
#include <ostream>

#include "environment/OrbEnvironment.h"

namespace orb {

// Readable test failures.
inline void PrintTo(OrbEnvironment environment, std::ostream* os) { *os << environment.name(); }

}  // namespace orb

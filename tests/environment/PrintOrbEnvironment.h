#pragma once
#include <cstdio>
#include <ostream>
#include <string>

#include "environment/OrbEnvironment.h"

namespace orb {

// Readable test failures.
inline void PrintTo(OrbEnvironment environment, std::ostream* os) { *os << environment.name(); }

// The line logged when an orb of `environment` with `pid` is asked to quit.
inline std::string terminatingLine(OrbEnvironment environment, int pid) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "Terminating lower-priority orb: %s (pid: %d)",
                  std::string(environment.name()).c_str(), pid);
    return buffer;
}

}  // namespace orb

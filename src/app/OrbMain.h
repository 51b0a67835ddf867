#pragma once
#include <string>

namespace orb {

// What one executable builds in: its environment's bundle identifier, and its
// own name (the journal's identifier for its lines).
struct OrbBuild {
    std::string bundleIdentifier;
    std::string executableName;
};

// The process entry: log sink, bus name, application, delegate, event loop.
// Does not return: the process ends once the application has terminated.
[[noreturn]] void runOrb(const OrbBuild& build, int argc, char** argv);

}  // namespace orb

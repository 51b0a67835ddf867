#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orb {

// One running application found by its bundle identifier. The checks and the
// termination requests may be called from any thread.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    virtual int processIdentifier() const = 0;
    // True once the process has finished (an exited but unreaped process counts as finished).
    virtual bool isTerminated() const = 0;
    // Asks the application to quit; it may refuse.
    virtual void terminate() = 0;
    // Ends the application without asking.
    virtual void forceTerminate() = 0;
};

// The applications running on this desktop, by bundle identifier, and the own process.
// Lookups are made from one thread at a time.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // Every running application with that identifier, in the platform's order
    // (the own process included); empty when none runs or none can be found.
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) = 0;
    virtual int ownProcessIdentifier() const = 0;
    // Absent when the process has no bundle identifier.
    virtual std::optional<std::string> ownBundleIdentifier() const = 0;
};

}  // namespace orb

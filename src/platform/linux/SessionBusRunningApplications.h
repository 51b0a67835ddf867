#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RunningApplications.h"

struct sd_bus;

namespace orb {

// Running applications on the session D-Bus. Every orb asks, first thing, for
// the well-known name equal to its bundle identifier with queueing allowed, so
// that several processes of one build can hold it at once; a lookup lists the
// queued owners of a name and their process ids. The connection is owned here
// and kept for the object's lifetime: the name is held as long as it is open.
//
// Without a session bus one error line says why, and every lookup finds nothing.
class SessionBusRunningApplications final : public RunningApplications {
public:
    explicit SessionBusRunningApplications(std::string ownBundleIdentifier);
    ~SessionBusRunningApplications() override;
    SessionBusRunningApplications(const SessionBusRunningApplications&) = delete;
    SessionBusRunningApplications& operator=(const SessionBusRunningApplications&) = delete;

    // Makes this process findable under its own bundle identifier. False (with
    // a log line) when the identifier is no valid bus name or the bus refuses.
    bool registerOwnBundleIdentifier();

    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) override;
    int ownProcessIdentifier() const override;
    std::optional<std::string> ownBundleIdentifier() const override;

    // A well-known bus name (the one rule in environment/BundleIdentifier.h).
    static bool isValidBusName(std::string_view name);

private:
    std::string ownBundleIdentifier_;
    mutable std::mutex mutex_;  // sd-bus connections are not thread-safe
    sd_bus* bus_ = nullptr;
};

}  // namespace orb

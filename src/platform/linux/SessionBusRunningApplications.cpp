/*
 * Finds the running processes of an application by bundle identifier through the user's session
 * D-Bus. The constructor opens the connection and waits for its handshake. If that fails it logs
 * once and leaves bus_ null, so registration returns false and lookups return empty. Registration
 * requests the identifier as a well-known name with queueing, so several processes can be listed
 * for one name. A lookup asks the bus daemon for the name's queued owners and then each owner's
 * process id, and wraps the processes still alive in ProcessRunningApplication. Every use of the
 * one shared connection holds mutex_.
 */
#include "platform/linux/SessionBusRunningApplications.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "environment/BundleIdentifier.h"
#include "log/Log.h"
#include "platform/linux/ProcessRunningApplication.h"

namespace orb {

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

// Deleter so that Message unreferences its sd-bus message when it goes out of scope.
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Owns one sd_bus_error and frees it on destruction. Copying is deleted so that no two objects
// free the same error.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    // Prefers the bus's error name and message. Otherwise it describes the negative return code,
    // for example r = -ETIMEDOUT gives strerror(ETIMEDOUT).
    std::string describe(int r) const {
        if (sd_bus_error_is_set(&error))
            return std::string(error.name) + ": " + (error.message ? error.message : "");
        return std::strerror(-r);
    }
};

// Calls one method of the bus itself with one text argument.
int callBus(sd_bus* bus, const char* member, const std::string& argument, BusError& error,
            Message& reply) {
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, kBusService, kBusPath, kBusInterface, member,
                                     &error.error, &raw, "s", argument.c_str());
    // Takes ownership of whatever reply the call produced, so the caller never unreferences it by
    // hand.
    reply.reset(raw);
    return r;
}

}  // namespace

SessionBusRunningApplications::SessionBusRunningApplications(std::string ownBundleIdentifier)
    : ownBundleIdentifier_(std::move(ownBundleIdentifier)) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    // Opening does not wait for the handshake; asking for the unique name does.
    const char* unique = nullptr;
    // Runs only when opening succeeded; a failure of either step falls through to the same
    // cleanup.
    if (r >= 0) r = sd_bus_get_unique_name(bus, &unique);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        // sd-bus reports a missing address as "no medium"; say what is missing instead.
        const std::string reason =
            r == -ENOMEDIUM ? "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"
                            : std::strerror(-r);
        Log::app().error("No session bus, running orbs cannot be found: %{public}s", reason);
        return;
    }
    // Stored only on success, so a null bus_ is the mark of having no session bus.
    bus_ = bus;
}

SessionBusRunningApplications::~SessionBusRunningApplications() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool SessionBusRunningApplications::registerOwnBundleIdentifier() {
    // Checked before locking because it needs no bus.
    if (!isValidBusName(ownBundleIdentifier_)) {
        Log::app().error("Bundle identifier is not a valid bus name, not registered: %{public}s",
                         ownBundleIdentifier_);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!bus_) return false;
    // With queueing, a name another process already owns puts this one in the queue instead of
    // failing.
    const int r = sd_bus_request_name(bus_, ownBundleIdentifier_.c_str(), SD_BUS_NAME_QUEUE);
    // -EALREADY means this connection already owns the name, so calling twice still succeeds.
    if (r < 0 && r != -EALREADY) {
        Log::app().error("Failed to register %{public}s on the session bus: %{public}s",
                         ownBundleIdentifier_, std::strerror(-r));
        return false;
    }
    return true;
}

std::vector<std::shared_ptr<RunningApplication>>
SessionBusRunningApplications::runningApplications(std::string_view bundleIdentifier) {
    std::vector<std::shared_ptr<RunningApplication>> found;
    const std::string name(bundleIdentifier);
    if (!isValidBusName(name)) {
        Log::app().error("Bundle identifier is not a valid bus name, cannot look it up: %{public}s",
                         name);
        return found;
    }
    std::lock_guard lock(mutex_);
    if (!bus_) return found;

    BusError error;
    Message reply;
    // The owner list holds the unique names of the primary owner and of the queued ones. Once
    // registered, this process appears under its own identifier too.
    int r = callBus(bus_, "ListQueuedOwners", name, error, reply);
    if (r < 0) {
        // NameHasNoOwner just means nothing is running under that name, so it is not logged.
        if (!sd_bus_error_has_name(&error.error, "org.freedesktop.DBus.Error.NameHasNoOwner"))
            Log::app().error("Failed to list running applications for %{public}s: %{public}s",
                             name, error.describe(r));
        return found;
    }
    char** owners = nullptr;
    // read_strv allocates the array and its strings, and the loop below and the final free release
    // them.
    r = sd_bus_message_read_strv(reply.get(), &owners);
    if (r < 0) {
        Log::app().error("Failed to list running applications for %{public}s: %{public}s", name,
                         std::strerror(-r));
        return found;
    }
    // Stops at the null terminator; a null array runs no iterations.
    for (char** owner = owners; owner && *owner; ++owner) {
        BusError pidError;
        Message pidReply;
        uint32_t pid = 0;
        // An owner that left in between, or whose process has ended while the bus
        // still lists it, is not running any more.
        if (callBus(bus_, "GetConnectionUnixProcessID", *owner, pidError, pidReply) >= 0 &&
            sd_bus_message_read(pidReply.get(), "u", &pid) >= 0 && pid > 0) {
            auto app = std::make_shared<ProcessRunningApplication>(static_cast<pid_t>(pid));
            if (!app->isTerminated()) found.push_back(std::move(app));
        }
        // Each string is freed whether or not its owner's pid lookup worked.
        std::free(*owner);
    }
    std::free(owners);
    return found;
}

int SessionBusRunningApplications::ownProcessIdentifier() const { return ::getpid(); }

std::optional<std::string> SessionBusRunningApplications::ownBundleIdentifier() const {
    return ownBundleIdentifier_;
}

bool SessionBusRunningApplications::isValidBusName(std::string_view name) {
    return orb::isValidBusName(name);
}

}  // namespace orb

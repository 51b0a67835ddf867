#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RunningApplications.h"
#include "platform/WaitClock.h"

namespace orb {

// The build an orb belongs to, in rising priority. Only one orb should run at a
// time; a higher environment ends the lower ones at start-up.
class OrbEnvironment {
public:
    enum class Case : int { local = 1, dev = 2, staging = 3, beta = 4, production = 5 };

    static const OrbEnvironment local;
    static const OrbEnvironment dev;
    static const OrbEnvironment staging;
    static const OrbEnvironment beta;
    static const OrbEnvironment production;

    constexpr OrbEnvironment(Case value) : case_(value) {}

    constexpr Case value() const { return case_; }
    constexpr int rawValue() const { return static_cast<int>(case_); }
    // 1 to 5 give the cases; any other number gives none.
    static constexpr std::optional<OrbEnvironment> fromRawValue(int raw) {
        if (raw < 1 || raw > 5) return std::nullopt;
        return OrbEnvironment(static_cast<Case>(raw));
    }
    // Ascending priority, local first.
    static constexpr std::array<OrbEnvironment, 5> allCases() {
        return {Case::local, Case::dev, Case::staging, Case::beta, Case::production};
    }

    // Higher raw value, higher priority.
    constexpr auto operator<=>(const OrbEnvironment&) const = default;

    std::string_view name() const;
    // The identifier of this environment's build: the production identifier,
    // followed by "." and the name for every other environment.
    std::string bundleIdentifier() const;

    // The environment named by the last non-empty dot-separated piece; anything
    // else (or no identifier at all) is production.
    static OrbEnvironment fromBundleIdentifier(std::optional<std::string_view> bundleIdentifier);
    // The environment of the running process.
    static OrbEnvironment current(const RunningApplications& applications);

    bool canTerminate(OrbEnvironment other) const { return other < *this; }
    // Every lower environment, ascending.
    std::vector<OrbEnvironment> terminableEnvironments() const;

    // The highest environment of which another process runs, searching from
    // production down to local.
    static std::optional<OrbEnvironment> findRunningOrb(RunningApplications& applications);
    // Ends every running orb below `current`, one after the other: a polite
    // request, up to 20 checks 0.1 s apart, then a forced end; at most 3 s of
    // waiting per application. Blocks; returns one entry per application asked.
    // The sleeps and the waits run on `clock`, which must outlive the call.
    static std::vector<OrbEnvironment> terminateLowerPriorityOrbs(
        RunningApplications& applications, WaitClock& clock = WaitClock::steady());

private:
    Case case_;
};

inline constexpr OrbEnvironment OrbEnvironment::local{Case::local};
inline constexpr OrbEnvironment OrbEnvironment::dev{Case::dev};
inline constexpr OrbEnvironment OrbEnvironment::staging{Case::staging};
inline constexpr OrbEnvironment OrbEnvironment::beta{Case::beta};
inline constexpr OrbEnvironment OrbEnvironment::production{Case::production};

}  // namespace orb

template <>
struct std::hash<orb::OrbEnvironment> {
    std::size_t operator()(orb::OrbEnvironment environment) const noexcept {
        return std::hash<int>{}(environment.rawValue());
    }
};

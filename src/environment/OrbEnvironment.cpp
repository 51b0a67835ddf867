/*
 * Converts between environments, their names and bundle identifiers, and ends lower-priority orbs
 * at start-up. The production identifier comes from the build settings; every other environment
 * appends a dot and its name, and parsing reads that last piece back. terminateLowerPriorityOrbs
 * finds the current environment from the process's own identifier. For each running application of
 * a lower environment, it asks the application to quit, starts a worker thread that polls and then
 * forces the end, and blocks on the clock until that worker finishes or the wait runs out.
 * Applications are handled one after another, so the total wait grows with their count.
 */
#include "environment/OrbEnvironment.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "log/Log.h"
#include "orb/BuildSettings.h"

namespace orb {

namespace {

using namespace std::chrono_literals;

// 20 checks of 100 ms give 2 s of polite waiting; the forced end and one more 100 ms sleep bring a
// worker to about 2.1 s, within the 3 s the caller waits.
constexpr int kTerminationChecks = 20;
constexpr auto kCheckInterval = 100ms;
constexpr auto kWaitPerApplication = 3000ms;

}  // namespace

std::string_view OrbEnvironment::name() const {
    switch (case_) {
        case Case::local: return "local";
        case Case::dev: return "dev";
        case Case::staging: return "staging";
        case Case::beta: return "beta";
        case Case::production: return "production";
    }
    // Reached only when case_ holds no enumerator; such a value reads as production.
    return "production";
}

std::string OrbEnvironment::bundleIdentifier() const {
    std::string id(build::kProductionBundleIdentifier);
    if (case_ != Case::production) {
        id += '.';
        id += name();
    }
    return id;
}

OrbEnvironment OrbEnvironment::fromBundleIdentifier(
    std::optional<std::string_view> bundleIdentifier) {
    if (!bundleIdentifier) return production;
    std::string_view id = *bundleIdentifier;
    // The last non-empty piece between dots.
    while (!id.empty() && id.back() == '.') id.remove_suffix(1);
    // An identifier made only of dots is empty here, and it falls back to production.
    if (id.empty()) return production;
    const std::size_t dot = id.rfind('.');
    // With no dot the whole identifier is the last piece, so "dev" alone gives dev.
    const std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
    // Production is skipped here, so a last piece of "production" reaches the same result through
    // the fallback below.
    for (OrbEnvironment environment : allCases())
        if (environment != production && last == environment.name()) return environment;
    return production;
}

OrbEnvironment OrbEnvironment::current(const RunningApplications& applications) {
    const std::optional<std::string> own = applications.ownBundleIdentifier();
    return fromBundleIdentifier(own ? std::optional<std::string_view>(*own) : std::nullopt);
}

std::vector<OrbEnvironment> OrbEnvironment::terminableEnvironments() const {
    std::vector<OrbEnvironment> lower;
    for (OrbEnvironment environment : allCases())
        if (canTerminate(environment)) lower.push_back(environment);
    return lower;
}

std::optional<OrbEnvironment> OrbEnvironment::findRunningOrb(RunningApplications& applications) {
    const int ownPid = applications.ownProcessIdentifier();
    const auto cases = allCases();
    // Searches from production down, so the highest environment with another process wins; the own
    // pid is skipped so the orb does not find itself.
    for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
        for (const auto& app : applications.runningApplications(it->bundleIdentifier()))
            if (app->processIdentifier() != ownPid) return *it;
    }
    return std::nullopt;
}

std::vector<OrbEnvironment> OrbEnvironment::terminateLowerPriorityOrbs(
    RunningApplications& applications, WaitClock& clock) {
    // Empty when the current environment is local, which has nothing below it.
    const std::vector<OrbEnvironment> lower = current(applications).terminableEnvironments();
    if (lower.empty()) return {};

    // A worker whose wait timed out still runs to its end; all are joined on return,
    // so they may use the clock by reference.
    std::vector<std::jthread> workers;
    std::vector<OrbEnvironment> asked;
    for (OrbEnvironment environment : lower) {
        for (const auto& app : applications.runningApplications(environment.bundleIdentifier())) {
            Log::app().info("Terminating lower-priority orb: %{public}s (pid: %{public}d)",
                            environment.name(), app->processIdentifier());
            app->terminate();
            // Heap-held so the worker and this waiting predicate share one flag across threads.
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Read before the worker can move a virtual clock on.
            const WaitClock::Duration deadline = clock.now() + kWaitPerApplication;
            workers.emplace_back([app, environment, done, &clock] {
                const auto finish = [&] {
                    done->store(true);
                    clock.notify();
                };
                // Polls every 100 ms; an application that has ended stops the worker early and
                // wakes the waiter.
                for (int check = 0; check < kTerminationChecks; ++check) {
                    clock.sleepFor(kCheckInterval);
                    if (app->isTerminated()) {
                        finish();
                        return;
                    }
                }
                Log::app().error("Graceful termination failed, force terminating %{public}s",
                                 environment.name());
                // After 20 checks that find it still running, the end is forced and one more
                // interval passes before the waiter wakes; the outcome is not checked.
                app->forceTerminate();
                clock.sleepFor(kCheckInterval);
                finish();
            });
            // Whether the worker signalled or the wait ran out is not looked at.
            clock.waitUntil(deadline, [&done] { return done->load(); });
            // One entry per running application, so two running dev orbs add dev twice.
            asked.push_back(environment);
        }
    }
    return asked;
}

}  // namespace orb

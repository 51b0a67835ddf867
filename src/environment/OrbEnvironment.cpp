#include "environment/OrbEnvironment.h"

#include <chrono>
#include <semaphore>
#include <thread>

#include "log/Log.h"
#include "orb/BuildSettings.h"

namespace orb {

namespace {

using namespace std::chrono_literals;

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
    if (id.empty()) return production;
    const std::size_t dot = id.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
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
    for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
        for (const auto& app : applications.runningApplications(it->bundleIdentifier()))
            if (app->processIdentifier() != ownPid) return *it;
    }
    return std::nullopt;
}

std::vector<OrbEnvironment> OrbEnvironment::terminateLowerPriorityOrbs(
    RunningApplications& applications) {
    const std::vector<OrbEnvironment> lower = current(applications).terminableEnvironments();
    if (lower.empty()) return {};

    // A worker whose wait timed out still runs to its end; all are joined on return.
    std::vector<std::jthread> workers;
    std::vector<OrbEnvironment> asked;
    for (OrbEnvironment environment : lower) {
        for (const auto& app : applications.runningApplications(environment.bundleIdentifier())) {
            Log::app().info("Terminating lower-priority orb: %{public}s (pid: %{public}d)",
                            environment.name(), app->processIdentifier());
            app->terminate();
            auto done = std::make_shared<std::binary_semaphore>(0);
            workers.emplace_back([app, environment, done] {
                for (int check = 0; check < kTerminationChecks; ++check) {
                    std::this_thread::sleep_for(kCheckInterval);
                    if (app->isTerminated()) {
                        done->release();
                        return;
                    }
                }
                Log::app().error("Graceful termination failed, force terminating %{public}s",
                                 environment.name());
                app->forceTerminate();
                std::this_thread::sleep_for(kCheckInterval);
                done->release();
            });
            // Whether the worker signalled or the wait ran out is not looked at.
            done->try_acquire_for(kWaitPerApplication);
            asked.push_back(environment);
        }
    }
    return asked;
}

}  // namespace orb

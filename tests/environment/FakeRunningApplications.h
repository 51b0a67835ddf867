/*
 * Test doubles for RunningApplications. FakeRunningApplications hands out FakeApplication objects
 * registered with add under a bundle identifier and records each lookup. Each FakeApplication
 * counts status checks, polite requests and forced ends, and quits when asked, at a chosen check,
 * or only when forced. Gate blocks waiting threads until some thread opens it.
 */
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunningApplications.h"

namespace orb::test {

// Opens once; every waiter then passes.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so a waiter cannot check the flag and then sleep through the
            // notify.
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and returns at once if the gate is already open.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// An application that quits when asked (or only when forced). The hooks are
// set before the application is handed out and run on the calling thread.
class FakeApplication final : public RunningApplication {
public:
    explicit FakeApplication(int pid, bool quitsWhenAsked = true)
        : pid_(pid), quitsWhenAsked_(quitsWhenAsked) {}

    int processIdentifier() const override { return pid_; }
    bool isTerminated() const override {
        // The increment makes checks 1-based; with quitsAtCheck 3, checks 1 and 2 report running
        // and every check from 3 on reports terminated.
        const int check = ++checks;
        if (quitsAtCheck > 0 && check >= quitsAtCheck) terminated_ = true;
        return terminated_;
    }
    void terminate() override {
        ++politeRequests;
        if (quitsWhenAsked_) terminated_ = true;
        // The hook runs after the flag is set, so it already sees a willing application as
        // terminated.
        if (onTerminate) onTerminate();
    }
    void forceTerminate() override {
        // Records how many checks came before the force; -1 means it was never forced.
        checksBeforeForce = checks.load();
        // Unlike onTerminate, this hook runs while the application still reports running.
        if (onForceTerminate) onForceTerminate();
        terminated_ = true;
        forced = true;
    }

    std::function<void()> onTerminate;
    std::function<void()> onForceTerminate;
    // Quits by itself when this check is made (0: only as above).
    int quitsAtCheck = 0;
    mutable std::atomic<int> checks{0};
    std::atomic<int> politeRequests{0};
    std::atomic<int> checksBeforeForce{-1};
    std::atomic<bool> forced{false};

private:
    int pid_;
    bool quitsWhenAsked_;
    mutable std::atomic<bool> terminated_{false};
};

class FakeRunningApplications final : public RunningApplications {
public:
    FakeRunningApplications(std::optional<std::string> ownBundleIdentifier, int ownPid = 1)
        : own_(std::move(ownBundleIdentifier)), ownPid_(ownPid) {}

    std::shared_ptr<FakeApplication> add(const std::string& bundleIdentifier, int pid,
                                         bool quitsWhenAsked = true) {
        auto app = std::make_shared<FakeApplication>(pid, quitsWhenAsked);
        // One identifier can hold several applications, returned in the order they were added.
        running_[bundleIdentifier].push_back(app);
        return app;
    }

    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) override {
        // Every lookup is recorded, including those that find nothing.
        lookups.emplace_back(bundleIdentifier);
        std::vector<std::shared_ptr<RunningApplication>> out;
        // find rather than operator[], so an unknown identifier gives an empty result without
        // adding a map entry.
        auto it = running_.find(std::string(bundleIdentifier));
        if (it != running_.end())
            for (const auto& app : it->second) out.push_back(app);
        return out;
    }
    int ownProcessIdentifier() const override { return ownPid_; }
    std::optional<std::string> ownBundleIdentifier() const override { return own_; }

    std::vector<std::string> lookups;

private:
    std::optional<std::string> own_;
    int ownPid_;
    std::map<std::string, std::vector<std::shared_ptr<FakeApplication>>> running_;
};

}  // namespace orb::test

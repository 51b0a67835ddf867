/*
 * Test doubles for the ports the application delegate talks to. RecordingApplication replaces the
 * platform application: it counts termination requests, can run a hook on each one, and keeps
 * every process activity begun or ended so a test can pair the two lists. FakeWindowHost builds a
 * real OrbController whose timing runs through a TestAnimator on the given ManualScheduler, so
 * animations and timers move only when the test advances that scheduler. Window requests are
 * appended to `calls` as strings in the order they arrive.
 */
#pragma once
// Fakes of the platform behind the application delegate.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ApplicationPorts.h"
#include "platform/linux/Application.h"
#include "controller/OrbController.h"
#include "support/ManualScheduler.h"
#include "support/TestAnimator.h"

namespace orb::test {

class RecordingApplication final : public Application {
public:
    // The identifier may be passed as nullopt, so a test can run the delegate with no bundle
    // identifier at all.
    explicit RecordingApplication(std::optional<std::string> id = "com.tarvel.orb") : id_(std::move(id)) {}
    std::optional<std::string> bundleIdentifier() const override { return id_; }
    int processIdentifier() const override { return 100; }
    void terminate() override {
        // The count is bumped before the hook runs, so a hook that reads `terminations` already
        // sees this call.
        ++terminations;
        if (onTerminate) onTerminate();
    }
    std::shared_ptr<ProcessActivity> beginActivity(unsigned long long options, std::string reason) override {
        auto activity = std::make_shared<ProcessActivity>(options, std::move(reason));
        begun.push_back(activity);
        return activity;
    }
    void endActivity(const std::shared_ptr<ProcessActivity>& activity) override { ended.push_back(activity); }

    std::function<void()> onTerminate;
    // Atomic, so the count can be incremented and read from different threads without a data race.
    std::atomic<int> terminations{0};
    std::vector<std::shared_ptr<ProcessActivity>> begun;
    std::vector<std::shared_ptr<ProcessActivity>> ended;

private:
    std::optional<std::string> id_;
};

// A window controller without a window system: a real orb controller on
// virtual time, and a record of what was asked of the window.
class FakeWindowHost final : public OrbWindowHost {
public:
    FakeWindowHost(std::shared_ptr<ManualScheduler> scheduler, bool withWindow = true)
        : animator_(std::make_shared<TestAnimator>(scheduler)),
          controller_(OrbController::create(scheduler, animator_)),
          withWindow_(withWindow) {}

    std::shared_ptr<OrbController> orbController() const override { return controller_; }
    bool hasWindow() const override { return withWindow_; }
    void showWindow() override { calls.push_back("show"); }
    void orderFrontRegardless() override { calls.push_back("front"); }
    // The frame is a fixed 64x128 rectangle, and it is absent exactly when hasWindow() is false,
    // so the two answers never disagree.
    std::optional<Rect> windowFrame() const override {
        if (!withWindow_) return std::nullopt;
        return Rect{{1856, 476}, {64, 128}};
    }

    // After this call orbController() returns an empty pointer while the animator stays alive,
    // letting a test check how callers cope with a missing controller.
    void dropController() { controller_.reset(); }

    std::vector<std::string> calls;

private:
    std::shared_ptr<TestAnimator> animator_;
    std::shared_ptr<OrbController> controller_;
    bool withWindow_;
};

}  // namespace orb::test

#pragma once
#include <memory>
#include <optional>
#include <string>

namespace orb {

// What the application asks of its delegate. No toolkit types, so that a
// delegate can be tested without Qt. Every call is made on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // The event loop runs: start-up goes here.
    virtual void applicationDidFinishLaunching() = 0;
    // Called once, whatever ends the application (a terminate request, SIGTERM
    // or SIGINT, the window system's quit); the process then exits 0.
    virtual void applicationWillTerminate() = 0;
    // Whether re-opening the running application should do anything.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) {
        (void)hasVisibleWindows;
        return false;
    }
    virtual bool applicationSupportsSecureRestorableState() { return true; }
};

// A process activity: what keeps a platform from throttling an idle process.
// Linux does not throttle idle processes, so the token only keeps what was asked.
class ProcessActivity {
public:
    ProcessActivity(unsigned long long options, std::string reason)
        : options_(options), reason_(std::move(reason)) {}
    unsigned long long options() const { return options_; }
    const std::string& reason() const { return reason_; }

private:
    unsigned long long options_;
    std::string reason_;
};

// The shared application as its delegate and the process entry see it.
// QtApplication is the real one; tests may provide their own.
class Application {
public:
    virtual ~Application() = default;

    // The main bundle's identifier (a build setting); absent when none was given.
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    virtual int processIdentifier() const = 0;

    // Ends the application: the delegate's will-terminate step runs once on the
    // main thread (after the step now running), then the event loop ends and
    // the process exits 0. Any thread; later requests do nothing.
    virtual void terminate() = 0;

    // Begins a process activity; keep the token until endActivity().
    virtual std::shared_ptr<ProcessActivity> beginActivity(unsigned long long options, std::string reason) = 0;
    virtual void endActivity(const std::shared_ptr<ProcessActivity>& activity) = 0;
};

}  // namespace orb

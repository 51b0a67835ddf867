#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace orb::test {

// A child process running the test helper. The first line it writes is read
// before start() returns, so a registered helper can be found at once.
// The destructor kills and reaps it if it still runs.
class HelperProcess {
public:
    // A helper that registers bundleIdentifier on the session bus, or, without
    // one, a plain process. Throws when it cannot be started or did not register.
    explicit HelperProcess(std::optional<std::string> bundleIdentifier, bool ignoreSigterm = false);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Blocks until the process has exited, without reaping it (it stays a zombie).
    // The signal that ended it, or 0 when it exited normally.
    int waitUntilExitedUnreaped() const;
    // Reaps it when it has ended: its wait status; none while it runs or once reaped.
    std::optional<int> reapIfEnded();
    // Blocks until it has ended and reaps it: its wait status.
    int reap();

private:
    void end();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int stdinWrite_ = -1;
    int stdoutRead_ = -1;
};

}  // namespace orb::test

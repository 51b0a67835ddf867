#pragma once
#include <sys/types.h>

#include "platform/RunningApplications.h"

namespace orb {

// A running application known by its process id. Holds a process descriptor
// (pidfd) taken when it is found, so that a later signal can never reach an
// unrelated process that was given the same id; where the kernel offers none it
// falls back to the bare id. Signals: SIGTERM asks, SIGKILL forces.
class ProcessRunningApplication final : public RunningApplication {
public:
    explicit ProcessRunningApplication(pid_t pid, bool useProcessDescriptor = true);
    ~ProcessRunningApplication() override;
    ProcessRunningApplication(const ProcessRunningApplication&) = delete;
    ProcessRunningApplication& operator=(const ProcessRunningApplication&) = delete;

    int processIdentifier() const override { return pid_; }
    bool isTerminated() const override;
    void terminate() override;
    void forceTerminate() override;

    bool hasProcessDescriptor() const { return pidfd_ >= 0; }

private:
    void send(int signal) const;

    pid_t pid_;
    int pidfd_ = -1;
    // The process was already gone when it was to be opened.
    bool goneAtStart_ = false;
};

}  // namespace orb

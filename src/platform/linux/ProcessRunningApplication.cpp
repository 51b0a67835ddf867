#include "platform/linux/ProcessRunningApplication.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace orb {

namespace {

// Called directly: the C library's wrappers are missing from older releases
// (and lack C++ linkage in some).
int openProcessDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int sendThroughDescriptor(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// An exited process stays visible to kill(pid, 0) until its parent reaps it;
// its state in /proc then reads Z (zombie) or X (dead).
bool processGoneByIdentifier(pid_t pid) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // "pid (comm) S ...": comm may itself hold parentheses and spaces.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

ProcessRunningApplication::ProcessRunningApplication(pid_t pid, bool useProcessDescriptor)
    : pid_(pid) {
    if (!useProcessDescriptor) return;
    pidfd_ = openProcessDescriptor(pid);
    if (pidfd_ < 0 && errno == ESRCH) goneAtStart_ = true;
}

ProcessRunningApplication::~ProcessRunningApplication() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessRunningApplication::isTerminated() const {
    if (goneAtStart_) return true;
    if (pidfd_ < 0) return processGoneByIdentifier(pid_);
    // The descriptor turns readable when the process exits, reaped or not.
    pollfd p{pidfd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void ProcessRunningApplication::terminate() { send(SIGTERM); }

void ProcessRunningApplication::forceTerminate() { send(SIGKILL); }

void ProcessRunningApplication::send(int signal) const {
    if (goneAtStart_) return;
    if (pidfd_ >= 0) {
        sendThroughDescriptor(pidfd_, signal);
    } else if (!processGoneByIdentifier(pid_)) {
        ::kill(pid_, signal);
    }
}

}  // namespace orb

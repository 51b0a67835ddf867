/*
 * Starts the test helper program as a child process whose standard input and output are pipes held
 * by the parent, then blocks until the helper's first output line confirms it started. After that,
 * the caller can wait for the child without collecting it, poll for its end, or block until it
 * ends and reap it. `reaped_` records that `waitpid` has already collected the child, so `end()`
 * never kills or waits on a pid that is gone. `end()` runs from the destructor and from a failed
 * constructor, and leaves every field reset.
 */
#include "environment/HelperProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orb::test {

namespace {

// Reads one byte at a time, so nothing after the newline is taken from the pipe. On end of file or
// an error it returns what it has, which is empty if the child died silently. For example,
// "registered\n" gives "registered".
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

}  // namespace

HelperProcess::HelperProcess(std::optional<std::string> bundleIdentifier, bool ignoreSigterm) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the `dup2` copies onto
    // descriptors 0 and 1 do not carry the flag, so only those reach the helper.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args{ORB_RUNNING_ORB_HELPER};
    if (bundleIdentifier) {
        args.push_back(*bundleIdentifier);
        // The helper accepts --ignore-sigterm only after a bundle identifier, so the flag is
        // dropped in the unregistered case.
        if (ignoreSigterm) args.emplace_back("--ignore-sigterm");
    } else {
        args.emplace_back("--no-register");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int r = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed above, so reading `stdoutRead_` sees end of file once the child
    // exits. Closing `stdinWrite_` ends the helper's wait on its input.
    stdinWrite_ = in[1];
    stdoutRead_ = out[0];
    if (r != 0) {
        pid_ = -1;
        ::close(stdinWrite_);
        ::close(stdoutRead_);
        throw std::runtime_error(std::string("cannot start the helper: ") + std::strerror(r));
    }
    const std::string first = readLine(stdoutRead_);
    if (first != (bundleIdentifier ? "registered" : "ready")) {
        // A throwing constructor does not run the destructor, so the child is killed and the pipes
        // are closed here.
        end();
        throw std::runtime_error("the helper did not start: '" + first + "'");
    }
}

HelperProcess::~HelperProcess() { end(); }

void HelperProcess::end() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        reap();
    }
    if (stdinWrite_ >= 0) ::close(stdinWrite_);
    if (stdoutRead_ >= 0) ::close(stdoutRead_);
    stdinWrite_ = stdoutRead_ = -1;
    pid_ = -1;
}

int HelperProcess::waitUntilExitedUnreaped() const {
    siginfo_t info{};
    // With `WNOWAIT` the child stays waitable, so a later `reap()` still gets its status. When the
    // child was killed by SIGTERM, `si_code` is `CLD_KILLED` and 15 is returned. A normal exit
    // gives 0 whatever its exit code.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) throw std::runtime_error("waitid failed");
    }
    return info.si_code == CLD_EXITED ? 0 : info.si_status;
}

std::optional<int> HelperProcess::reapIfEnded() {
    if (reaped_) return std::nullopt;
    int status = 0;
    // `WNOHANG` makes `waitpid` return 0 while the child runs; an error returns -1. Both give none
    // and leave `reaped_` false.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reaped_ = true;
    return status;
}

int HelperProcess::reap() {
    int status = 0;
    // An interrupted wait is retried; any other failure throws with `reaped_` still false.
    while (::waitpid(pid_, &status, 0) != pid_) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    reaped_ = true;
    return status;
}

}  // namespace orb::test

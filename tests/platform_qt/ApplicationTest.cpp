/*
 * Runs the helper executable as a child process and checks the lines it prints and how it exits,
 * for each way a QtApplication run can end: a terminate request from the loop or another thread, a
 * quit from Qt, or a termination signal from outside or from the process itself. Helper forks and
 * execs the child with its stdout on a pipe, line reads that pipe with a timeout, and wait reaps
 * the child. The last test calls platformOverride directly over a table of environment and
 * argument cases.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/QtApplication.h"

#ifndef ORB_APPLICATION_HELPER
#error "ORB_APPLICATION_HELPER must name the helper executable"
#endif

namespace orb {
namespace {

// The helper as a child: its output lines, read until it ends.
class Helper {
public:
    // The child selects the offscreen Qt platform so no display is needed; exit code 127 marks a
    // failed exec.
    explicit Helper(std::vector<std::string> args) {
        int out[2];
        // O_CLOEXEC closes both pipe ends in the exec'd helper, but dup2 gives the copy on stdout
        // no such flag, so only that one survives exec; once the parent closes its write end, the
        // child is the only writer and a read returns 0 when it ends.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            std::vector<char*> argv;
            std::string exe = ORB_APPLICATION_HELPER;
            argv.push_back(exe.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    // Kills and reaps a child the test never waited for, as when an assertion returns early, so no
    // helper outlives its test.
    ~Helper() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // The next line, or "" at the end or after a minute (a guard against a
    // hang, generous for a loaded machine).
    std::string line() {
        for (;;) {
            // A partial line stays in buffer_ across calls: reading "rea" and then "dy\nlaunched"
            // returns "ready" and keeps "launched" until its newline arrives.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return "";
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        // Collects lines until line returns empty, that is, until the helper closes its output or
        // a minute passes.
        for (std::string l = line(); !l.empty(); l = line()) lines.push_back(l);
        return lines;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

// ASSERT returns from this function when the child died of a signal, so the exit status is read
// only for a normal exit.
void expectCleanExit(int status) {
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(QtApplication, ATerminateRequestRunsWillTerminateOnceAfterTheCurrentStepThenExitsZero) {
    Helper helper({"terminate"});
    EXPECT_EQ(helper.rest(), (std::vector<std::string>{"ready", "launched", "terminate returned", "will terminate",
                                                       "run returned"}));
    expectCleanExit(helper.wait());
}

TEST(QtApplication, ATerminateRequestFromAnotherThreadEndsItTheSameWay) {
    Helper helper({"thread"});
    EXPECT_EQ(helper.rest(), (std::vector<std::string>{"ready", "launched", "will terminate", "run returned"}));
    expectCleanExit(helper.wait());
}

TEST(QtApplication, TheWindowSystemsQuitGoesThroughTheSameWillTerminateStep) {
    Helper helper({"quit"});
    EXPECT_EQ(helper.rest(), (std::vector<std::string>{"ready", "launched", "will terminate", "run returned"}));
    expectCleanExit(helper.wait());
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, EndsTheLoopThroughWillTerminateAndExitsZero) {
    Helper helper({"wait"});
    ASSERT_EQ(helper.line(), "ready");
    ASSERT_EQ(helper.line(), "launched");
    // Sent only after "launched", so the signal arrives while the loop runs rather than during
    // startup.
    ASSERT_EQ(::kill(helper.pid(), GetParam()), 0);
    EXPECT_EQ(helper.rest(), (std::vector<std::string>{"will terminate", "run returned"}));
    expectCleanExit(helper.wait());
}

INSTANTIATE_TEST_SUITE_P(SigtermAndSigint, TerminationSignal, ::testing::Values(SIGTERM, SIGINT));

TEST(QtApplication, ABurstOfSignalsStillGivesOneWillTerminate) {
    Helper helper({"wait"});
    ASSERT_EQ(helper.line(), "ready");
    ASSERT_EQ(helper.line(), "launched");
    // Alternates SIGTERM, SIGINT, SIGTERM, SIGINT, SIGTERM without waiting between them, so
    // several may be pending at once.
    for (int i = 0; i < 5; ++i) ::kill(helper.pid(), i % 2 ? SIGINT : SIGTERM);
    EXPECT_EQ(helper.rest(), (std::vector<std::string>{"will terminate", "run returned"}));
    expectCleanExit(helper.wait());
}

TEST(QtApplication, ASignalRaisedInsideAStepIsHandledByTheLoop) {
    Helper helper({"signal-self"});
    EXPECT_EQ(helper.rest(), (std::vector<std::string>{"ready", "launched", "will terminate", "run returned"}));
    expectCleanExit(helper.wait());
}

// Expects a count of 1 while the activity is held and 0 after endActivity, the options printed in
// hex, the bundle identifier taken from the second argument, and reopen printed as 0.
TEST(QtApplication, ActivitiesKeepTheirOptionsAndReasonAndTheIdentityIsTheBuilds) {
    Helper helper({"activity", "com.tarvel.orb.dev"});
    EXPECT_EQ(helper.rest(),
              (std::vector<std::string>{"ready", "launched", "activity efffff Orb must stay responsive to Tauri IPC 1",
                                        "activities 0", "bundle com.tarvel.orb.dev pid-matches 1 reopen 0",
                                        "will terminate", "run returned"}));
    expectCleanExit(helper.wait());
}

// A null pointer means the environment variable is unset, while an empty string is set but empty;
// expected is the platform name forced, or nullopt for none.
struct PlatformCase {
    const char* what;
    const char* qpa;
    const char* session;
    const char* wayland;
    std::vector<const char*> args;
    std::optional<std::string> expected;
};

TEST(QtApplication, OnAWaylandSessionTheXcbPlatformIsChosenUnlessTheUserChoseOne) {
    const PlatformCase cases[] = {
        {"X11 session", nullptr, "x11", nullptr, {}, std::nullopt},
        {"no session type, no wayland display", nullptr, nullptr, nullptr, {}, std::nullopt},
        {"Wayland session", nullptr, "wayland", "wayland-0", {}, "xcb"},
        {"only a wayland display", nullptr, nullptr, "wayland-0", {}, "xcb"},
        {"only the session type", nullptr, "wayland", nullptr, {}, "xcb"},
        {"user chose wayland", "wayland", "wayland", "wayland-0", {}, std::nullopt},
        {"user chose offscreen", "offscreen", "wayland", "wayland-0", {}, std::nullopt},
        {"empty QT_QPA_PLATFORM is no choice", "", "wayland", "wayland-0", {}, "xcb"},
        {"-platform on the command line", nullptr, "wayland", "wayland-0", {"-platform", "wayland"}, std::nullopt},
        {"--platform=...", nullptr, "wayland", "wayland-0", {"--platform=wayland"}, std::nullopt},
        {"other arguments", nullptr, "wayland", "wayland-0", {"--verbose"}, "xcb"},
    };
    for (const auto& c : cases) {
        // argc excludes the trailing null pointer: {"-platform", "wayland"} gives an argv of four
        // entries and argc 3.
        std::vector<const char*> argv{"orb"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        EXPECT_EQ(QtApplication::platformOverride(c.qpa, c.session, c.wayland, static_cast<int>(argv.size() - 1),
                                                  argv.data()),
                  c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace orb

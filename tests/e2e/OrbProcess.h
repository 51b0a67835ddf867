#pragma once
// One real orb executable as a child process of the test, on the test's X
// server and bus, with a socket path and a log file of its own.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orb::e2e {

using namespace std::chrono_literals;

// Waiting for another process, also under sanitizers.
inline constexpr auto kPatience = 20s;

class OrbProcess {
public:
    enum class LogTo { standardError, journal };
    // Starts `executable` with DISPLAY as it is, ORB_TEST_SOCKET_PATH=`socketPath`
    // and its log on standard error, written to `logPath` (or, with LogTo::journal,
    // to journald, as without the test setting, and only what falls back there to `logPath`).
    OrbProcess(std::string executable, std::string socketPath, std::string logPath,
               LogTo logTo = LogTo::standardError);
    // Kills the orb if it still runs, and reaps it.
    ~OrbProcess();
    OrbProcess(const OrbProcess&) = delete;
    OrbProcess& operator=(const OrbProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& socketPath() const { return socketPath_; }

    // The log so far, one entry per line.
    std::vector<std::string> logLines() const;
    bool hasLogLine(const std::string& line) const;
    // Waits until a line equal to `line` has been logged.
    bool waitForLogLine(const std::string& line, std::chrono::milliseconds limit = kPatience) const;
    // Waits until a line containing `part` has been logged; returns it.
    std::optional<std::string> waitForLogContaining(const std::string& part,
                                                    std::chrono::milliseconds limit = kPatience) const;

    // The orb's resident memory now; none once it has ended.
    std::optional<std::size_t> residentBytes() const;
    // The orb's threads and open descriptors now.
    std::size_t threadCount() const;
    std::size_t descriptorCount() const;

    void signal(int number) const;
    // The exit status once the process has ended (128 + signal when killed),
    // none if it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = kPatience);
    bool hasExited() const { return exitStatus_.has_value(); }

private:
    std::string socketPath_;
    std::string logPath_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// "[<subsystem>:<category>] <level>: <message>", as the orb writes to standard error.
std::string logLine(const std::string& category, const std::string& level, const std::string& message);

}  // namespace orb::e2e

/*
 * Runs the orb as a forked child whose standard error goes to a log file and standard output to
 * /dev/null, then watches it from the parent. The parent reads that file, samples /proc for
 * memory, threads and descriptors, sends signals and reaps the child. waitForExit stores the
 * status in exitStatus_, and signal and the destructor check it so they send nothing to a child
 * already reaped. The waits poll every 10ms until their deadline.
 */
#include "e2e/OrbProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <thread>

#include "orb/BuildSettings.h"

namespace orb::e2e {

std::string logLine(const std::string& category, const std::string& level, const std::string& message) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string line = "[";
    // Appended piece by piece, e.g. category "ipc", level "info", message "x" gives "[<id>:ipc]
    // info: x".
    line.append(build::kProductionBundleIdentifier).append(":").append(category).append("] ");
    line.append(level).append(": ").append(message);
    return line;
}

OrbProcess::OrbProcess(std::string executable, std::string socketPath, std::string logPath, LogTo logTo)
    : socketPath_(std::move(socketPath)), logPath_(std::move(logPath)) {
    // If fork fails, pid_ stays -1, and signal and the destructor skip it.
    pid_ = ::fork();
    if (pid_ == 0) {
        // O_CLOEXEC closes this descriptor at exec, while the dup2 copy on standard error has the
        // flag cleared and survives.
        const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) ::dup2(log, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::setenv("ORB_TEST_SOCKET_PATH", socketPath_.c_str(), 1);
        // unsetenv keeps a value inherited from the test's own environment from forcing
        // standard-error logging in journal mode.
        if (logTo == LogTo::standardError) ::setenv("ORB_TEST_LOG_TO_STDERR", "1", 1);
        else ::unsetenv("ORB_TEST_LOG_TO_STDERR");
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

OrbProcess::~OrbProcess() {
    // SIGKILL cannot be caught, so the blocking waitpid returns promptly and leaves no zombie.
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::vector<std::string> OrbProcess::logLines() const {
    // Reopened on each call, so every call sees all that has been written so far; a missing file
    // gives no lines.
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool OrbProcess::hasLogLine(const std::string& wanted) const {
    for (const auto& line : logLines())
        if (line == wanted) return true;
    return false;
}

bool OrbProcess::waitForLogLine(const std::string& line, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The check comes before the deadline test, so a line already present succeeds even with a
    // zero limit.
    while (!hasLogLine(line)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::optional<std::string> OrbProcess::waitForLogContaining(const std::string& part,
                                                            std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Reads only what was added since the last look: a busy orb's log grows large.
    std::ifstream in(logPath_, std::ios::binary);
    std::string pending;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        // Clears the end-of-file state so that data appended since then can be read.
        in.clear();
        // A short final read fails the stream yet sets gcount, so the partial chunk is still
        // processed.
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
            pending.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
            std::size_t start = 0;
            // Example: pending "ab\ncd" scans "ab", leaves start at 3, and the erase keeps "cd" as
            // an unfinished line for the next chunk.
            for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
                if (std::string_view(pending).substr(start, lf - start).find(part) != std::string_view::npos)
                    return pending.substr(start, lf - start);
            }
            pending.erase(0, start);
            // A failed stream means end of file was reached; wait and poll again.
            if (!in) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<std::size_t> OrbProcess::residentBytes() const {
    // VmRSS is given in kB; if the file cannot be opened or has no VmRSS line, the loop ends with
    // none.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            if (status >> kib) return kib * 1024;
            return std::nullopt;
        }
        // Skips the rest of the line, so each pass reads the next line's key.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

namespace {

std::size_t entriesIn(const std::string& directory) {
    std::error_code error;
    std::size_t n = 0;
    // Uses the non-throwing overloads: a directory that is missing or vanishes stops the count at
    // what was seen, 0 if none.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        ++n;
    return n;
}

}  // namespace

std::size_t OrbProcess::threadCount() const { return entriesIn("/proc/" + std::to_string(pid_) + "/task"); }

std::size_t OrbProcess::descriptorCount() const { return entriesIn("/proc/" + std::to_string(pid_) + "/fd"); }

void OrbProcess::signal(int number) const {
    if (pid_ > 0 && !exitStatus_) ::kill(pid_, number);
}

std::optional<int> OrbProcess::waitForExit(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so the stored status is returned on later calls.
    if (exitStatus_) return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Example: a child killed by SIGKILL (9) gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace orb::e2e

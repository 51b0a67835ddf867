#pragma once
// A private desktop for the benchmarks that run the real executables: an
// Xvfb and a session bus (dbus-daemon) of their own, started on first use and
// ended with the program, and the starting and ending of child processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace orb::bench {

// Starts `argv` with its standard streams on /dev/null; `keepFd` stays open in it.
inline pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

inline void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// Reads what a child writes to a pipe until it closes the pipe or a newline.
inline std::string readLineFrom(int fd) {
    std::string out;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}

// An X server and a bus for the whole program.
struct Desktop {
    pid_t xvfb = -1, bus = -1;
    std::string display;
    Desktop() {
        int fds[2];
        ::pipe2(fds, O_CLOEXEC);
        xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-noreset",
                      "-nolisten", "tcp"},
                     fds[1]);
        ::close(fds[1]);
        const std::string number = readLineFrom(fds[0]);
        char name[32];
        std::snprintf(name, sizeof name, ":%s", number.c_str());
        display = name;
        ::close(fds[0]);
        ::pipe2(fds, O_CLOEXEC);
        bus = spawn({"dbus-daemon", "--session", "--nofork", std::string("--print-address=").append(std::to_string(fds[1]))}, fds[1]);
        ::close(fds[1]);
        const std::string address = readLineFrom(fds[0]);
        ::close(fds[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~Desktop() {
        end(bus);
        end(xvfb);
    }
};

inline Desktop& desktop() {
    static Desktop d;
    return d;
}

}  // namespace orb::bench

// Start-up and idle cost of the real production executable, on an Xvfb of
// its own and a private session bus (dbus-daemon), both started here.
//
//  Startup/ExecToMapped  from fork+exec until the X server reports the orb's
//                        window mapped (MapNotify on the root window for a
//                        window whose _NET_WM_PID is the child): mapped_ms
//  Startup/IdleRss       the orb's resident set after it has been idle for
//                        a second with its window up: rss_mb
// Goals: under 300 ms, under 40 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1) {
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

void end(pid_t pid) {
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
std::string readLineFrom(int fd) {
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

Desktop& desktop() {
    static Desktop d;
    return d;
}

std::optional<std::uint32_t> windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
    auto reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::uint32_t> pid;
    if (xcb_get_property_value_length(reply) == 4) pid = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}

// Starts the orb and returns once its window is mapped; the time it took.
std::optional<double> startAndWaitForMap(pid_t& orb) {
    xcb_connection_t* c = xcb_connect(desktop().display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    auto atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const xcb_atom_t pidAtom = atomReply->atom;
    std::free(atomReply);
    xcb_flush(c);

    const auto t0 = Clock::now();
    orb = spawn({ORB_EXE_PRODUCTION});
    std::optional<double> ms;
    const auto deadline = t0 + std::chrono::seconds(20);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!ms && Clock::now() < deadline) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            ::poll(&p, 1, 50);
            continue;
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
            const auto at = Clock::now();
            if (windowPid(c, map->window, pidAtom) == static_cast<std::uint32_t>(orb))
                ms = std::chrono::duration<double, std::milli>(at - t0).count();
        }
        std::free(e);
    }
    xcb_disconnect(c);
    return ms;
}

double rssMegabytes(pid_t pid) {
    std::ifstream status(std::string("/proc/").append(std::to_string(pid)).append("/status"));
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return 0;
}

void Startup_ExecToMapped(benchmark::State& state) {
    desktop();
    std::vector<double> times;
    for (auto _ : state) {
        pid_t orb = -1;
        const auto ms = startAndWaitForMap(orb);
        state.PauseTiming();
        end(orb);
        if (!ms) {
            state.SkipWithError("the orb's window was not mapped");
            break;
        }
        times.push_back(*ms);
        state.ResumeTiming();
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["mapped_ms_median"] = times[times.size() / 2];
        state.counters["mapped_ms_max"] = times.back();
    }
}
BENCHMARK(Startup_ExecToMapped)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void Startup_IdleRss(benchmark::State& state) {
    desktop();
    for (auto _ : state) {
        pid_t orb = -1;
        if (!startAndWaitForMap(orb)) {
            end(orb);
            state.SkipWithError("the orb's window was not mapped");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // idle, by definition of the figure
        state.counters["rss_mb"] = rssMegabytes(orb);
        end(orb);
    }
}
BENCHMARK(Startup_IdleRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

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

#include "bench_desktop_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using orb::bench::desktop;
using orb::bench::end;
using orb::bench::spawn;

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

#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace orb::test {

// A private X server for one test binary: Xvfb on a free display (found with
// -displayfd), started with -noreset so that root properties survive the last
// client leaving, optionally with a window manager (openbox) and a compositing
// manager (xcompmgr). Every process it starts is its own child; the destructor
// ends them all (compositor, window manager, then the server) and reaps them.
//
// Typical use, before the QApplication is made:
//     static X11TestServer server;          // or a pointer set up in SetUpTestSuite
//     server.exportDisplay();               // DISPLAY, QT_QPA_PLATFORM=xcb
//
// Or, with Options::sway, sway headless with its XWayland in place of Xvfb (a
// Wayland session as users run it): sway with a runtime directory of its own,
// as this user, or, for root (which sway refuses), as the unprivileged user
// nobody with its XWayland open to this process. XWayland takes the first
// free display number itself, so a sway server needs the X socket directory
// and the abstract sockets to itself: the process first enters a mount and
// network namespace of its own with a private /tmp/.X11-unix (an ordinary
// user in a user namespace of its own too), see enterPrivateTmp.
//
// Links against xcb: use it only in binaries that link orb_linux (every Qt test does).
class X11TestServer {
public:
    // Each runs as this user with a directory of its own under /tmp for its
    // runtime directory (and, for xfwm4, KWin and mutter, its home and XDG
    // directories), removed when it stops. xfwm4, KWin and mutter also get a
    // session bus of their own that starts no service: the test run's bus is
    // shared by the test programs running side by side, and what it starts
    // for a window manager (KWin's kglobalaccel5) outlives the test.
    enum class WindowManager {
        openbox,
        // i3 with a minimal configuration (a font only: no wizard, no bar),
        // otherwise its defaults, and the lines given to startWindowManager.
        i3,
        // xfwm4 without its compositor, with its settings daemon (xfconfd).
        xfwm4,
        // KWin on X11 (kwin_x11) without compositing; the lines given to
        // startWindowManager are its kwinrc.
        kwin,
        // mutter on X11: also the compositing manager (it owns _NET_WM_CM_S0).
        mutter,
    };
    // "Openbox", "I3", "Xfwm4", "Kwin", "Mutter": for test names.
    static const char* nameOf(WindowManager which);

    struct Options {
        int width = 1920;
        int height = 1080;
        int depth = 24;
        bool windowManager = false;  // openbox, started after the server
        bool compositor = false;     // xcompmgr, started after the window manager
        bool sway = false;           // sway headless with XWayland instead of Xvfb (1920 × 1080)
    };

    // Throws std::runtime_error when the server (or a requested helper) cannot be started.
    X11TestServer();
    explicit X11TestServer(Options options);
    ~X11TestServer();
    X11TestServer(const X11TestServer&) = delete;
    X11TestServer& operator=(const X11TestServer&) = delete;

    // ":N".
    const std::string& display() const { return display_; }
    // Sets DISPLAY to this server and QT_QPA_PLATFORM to xcb, and removes
    // WAYLAND_DISPLAY, for this process and the children it starts later.
    void exportDisplay() const;

    // Starts the window manager and returns once it manages the screen: it owns
    // the WM_S0 selection and has set _NET_SUPPORTING_WM_CHECK to a live window
    // of its own. True if it is running (while one runs, it starts no other and answers true).
    // `config`: for i3, lines added to its configuration (e.g. "bar {\n position top\n}\n");
    // for KWin, the lines of its kwinrc (e.g. "[ElectricBorders]\nRight=ShowDesktop\n").
    // The others take none: with `config`, they are not started (false).
    bool startWindowManager(WindowManager which = WindowManager::openbox, const std::string& config = {});
    // Ends the window manager and every process it started (the ones that
    // carry its runtime directory in their environment), and returns once
    // WM_S0 has no owner.
    void stopWindowManager();
    bool windowManagerRunning() const { return wmPid_ > 0; }
    // The processes still running (zombies aside) of the window manager started
    // last, also once it was stopped: itself, its helpers and whatever they started.
    std::vector<pid_t> windowManagerProcesses() const;
    // The running processes (zombies aside) but this one whose environment holds `entry` ("NAME=value").
    static std::vector<pid_t> processesWithEnvironment(const std::string& entry);

    // Starts xcompmgr and returns once it owns _NET_WM_CM_S0. True if it is running.
    bool startCompositor();
    // Ends xcompmgr, if it runs, and returns once _NET_WM_CM_S0 has no owner.
    void stopCompositor();
    bool compositorRunning() const { return cmPid_ > 0; }

    bool isSway() const { return options_.sway; }
    // Under sway: the seat's pointer, moved and pressed as a real device
    // would (a wlroots virtual pointer: focus follows it), at X coordinates.
    void pointerTo(int x, int y);
    void pointerButton(bool press);
    // Under sway: `swaymsg` against this sway; its standard output.
    std::string swaymsg(const std::vector<std::string>& args) const;

    // Runs a command to its end on this display (DISPLAY set for it alone;
    // under sway also WAYLAND_DISPLAY and SWAYSOCK);
    // its standard output, and the exit status (-1 if it could not run or was killed).
    struct Result {
        int status = -1;
        std::string output;
    };
    Result run(const std::vector<std::string>& argv) const;

    // The owner window of a selection on screen 0 (e.g. "_NET_WM_CM_S0"), 0 when none.
    unsigned ownerOf(const std::string& selection) const;

    // Calls `condition` until it answers true or `timeout` has passed, with short pauses in
    // between; for waiting on another process (a server, a window manager), not on our timers.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Puts this process, once, in a mount and network namespace of its own
    // with a private /tmp/.X11-unix; call it while the process has one thread.
    // Empty when it is in place, else why not, for an ordinary user who may
    // not make user namespaces; throws when root cannot.
    static std::string enterPrivateTmp();

private:
    void startSway();
    std::vector<std::string> environment() const;
    pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1,
                const std::vector<std::string>& extraEnvironment = {}) const;
    static void end(pid_t& pid);
    bool startDesktopParts(WindowManager which, const std::string& config, std::vector<std::string>& env);
    bool managesTheScreen() const;
    void endWindowManager();
    void shutdown();

    Options options_;
    std::string display_;
    pid_t serverPid_ = -1;
    pid_t wmPid_ = -1;
    pid_t cmPid_ = -1;
    pid_t wmBusPid_ = -1;       // the window manager's session bus
    pid_t wmSettingsPid_ = -1;  // xfconfd, for xfwm4
    std::string wmDir_;         // its runtime directory (and more), removed when it stops
    std::string wmMark_;        // the environment entry that names it, kept after it stops
    std::string swayDir_;       // sway's runtime directory and configuration
    std::string swaySocket_;    // its IPC socket
    std::string waylandSocket_;
    class VirtualPointer;
    VirtualPointer* pointer_ = nullptr;
    xcb_connection_t* connection_ = nullptr;  // for selection queries
};

}  // namespace orb::test

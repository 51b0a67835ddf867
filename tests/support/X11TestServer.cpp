#include "X11TestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orb::test {
namespace {

std::string findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? std::string(1, '.') : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// The environment of a child: ours, with DISPLAY replaced and WAYLAND_DISPLAY removed.
std::vector<std::string> childEnvironment(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
        env.emplace_back(*e);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

X11TestServer::X11TestServer() : X11TestServer(Options{}) {}

X11TestServer::X11TestServer(Options options) : options_(options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("X11TestServer: pipe failed");
    const std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x" +
                               std::to_string(options_.depth);
    serverPid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-noreset", "-nolisten", "tcp",
                        "+extension", "RANDR"},
                       fds[1]);
    ::close(fds[1]);
    if (serverPid_ <= 0) {
        ::close(fds[0]);
        throw std::runtime_error("X11TestServer: cannot start Xvfb");
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        end(serverPid_);
        throw std::runtime_error("X11TestServer: Xvfb did not report a display");
    }
    display_ = ":" + number;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (!connection_ || xcb_connection_has_error(connection_)) {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
        end(serverPid_);
        throw std::runtime_error("X11TestServer: cannot connect to " + display_);
    }
    if (options_.windowManager && !startWindowManager()) {
        shutdown();
        throw std::runtime_error("X11TestServer: the window manager did not start");
    }
    if (options_.compositor && !startCompositor()) {
        shutdown();
        throw std::runtime_error("X11TestServer: xcompmgr did not start");
    }
}

X11TestServer::~X11TestServer() { shutdown(); }

void X11TestServer::shutdown() {
    end(cmPid_);
    end(wmPid_);
    if (!wmConfigDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(wmConfigDir_, ignored);
        wmConfigDir_.clear();
    }
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    end(serverPid_);
}

void X11TestServer::exportDisplay() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

pid_t X11TestServer::spawn(const std::vector<std::string>& argv, int keepFd) const {
    const std::string path = findExecutable(argv.at(0));
    if (path.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(display_);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
    }
    if (keepFd >= 0) {
        if (keepFd == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(keepFd, 3);
        }
        ::close_range(4, ~0U, 0);
    } else {
        ::close_range(3, ~0U, 0);
    }
    ::setpgid(0, 0);
    ::execve(path.c_str(), argp.data(), envp.data());
    ::_exit(127);
}

void X11TestServer::end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    bool reaped = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

bool X11TestServer::startWindowManager(WindowManager which) {
    if (wmPid_ > 0) return true;
    char dir[] = "/tmp/orb-wm-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    // openbox runs its --startup command once it manages the screen: a marker file.
    const std::string marker = std::string(dir) + "/ready";
    if (which == WindowManager::i3) {
        const std::string config = std::string(dir) + "/config";
        FILE* f = std::fopen(config.c_str(), "w");
        if (!f) {
            ::rmdir(dir);
            return false;
        }
        std::fputs("font pango:monospace 8\n", f);
        std::fclose(f);
        wmConfigDir_ = dir;
        wmPid_ = spawn({"i3", "-c", config});
    } else {
        wmPid_ = spawn({"openbox", "--sm-disable", "--startup", "touch " + marker});
    }
    const auto removeFiles = [&] {
        ::unlink(marker.c_str());
        if (wmConfigDir_.empty()) ::rmdir(dir);
    };
    if (wmPid_ <= 0) {
        removeFiles();
        stopWindowManager();
        return false;
    }
    const bool ready = waitFor([&] {
        int status;
        if (::waitpid(wmPid_, &status, WNOHANG) == wmPid_) {
            wmPid_ = -1;
            return true;
        }
        const bool started = which == WindowManager::i3 || ::access(marker.c_str(), F_OK) == 0;
        return started && ownerOf("WM_S0") != 0;
    });
    removeFiles();
    if (!ready || wmPid_ <= 0) {
        stopWindowManager();
        return false;
    }
    return true;
}

void X11TestServer::stopWindowManager() {
    end(wmPid_);
    waitFor([&] { return ownerOf("WM_S0") == 0; });
    if (!wmConfigDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(wmConfigDir_, ignored);
        wmConfigDir_.clear();
    }
}

bool X11TestServer::startCompositor() {
    if (cmPid_ > 0) return true;
    cmPid_ = spawn({"xcompmgr"});
    if (cmPid_ <= 0) return false;
    const bool ready = waitFor([&] {
        int status;
        if (::waitpid(cmPid_, &status, WNOHANG) == cmPid_) {
            cmPid_ = -1;
            return true;
        }
        return ownerOf("_NET_WM_CM_S0") != 0;
    });
    if (!ready || cmPid_ <= 0) {
        end(cmPid_);
        return false;
    }
    return true;
}

void X11TestServer::stopCompositor() {
    end(cmPid_);
    waitFor([&] { return ownerOf("_NET_WM_CM_S0") == 0; });
}

X11TestServer::Result X11TestServer::run(const std::vector<std::string>& argv) const {
    Result result;
    const std::string path = findExecutable(argv.at(0));
    if (path.empty()) return result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(display_);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        ::execve(path.c_str(), argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

unsigned X11TestServer::ownerOf(const std::string& selection) const {
    if (!connection_) return 0;
    const xcb_atom_t atom = internAtom(connection_, selection);
    if (atom == XCB_ATOM_NONE) return 0;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom), nullptr);
    if (!reply) return 0;
    const unsigned owner = reply->owner;
    std::free(reply);
    return owner;
}

bool X11TestServer::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace orb::test

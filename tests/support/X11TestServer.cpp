#include "X11TestServer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include <fstream>
#include <map>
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

// Our environment without the variables that name a display or a session.
std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0 ||
            std::strncmp(*e, "SWAYSOCK=", 9) == 0)
            continue;
        env.emplace_back(*e);
    }
    return env;
}

// Sway refuses root only: root runs it (and what must speak to XWayland as
// sway's user) as the unprivileged user nobody, dying with us; anyone else as themself.
bool asRoot() { return ::getuid() == 0; }

std::pair<uid_t, gid_t> swayUser() {
    if (!asRoot()) return {::getuid(), ::getgid()};
    const passwd* user = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    return {user ? user->pw_uid : 65534, nogroup ? nogroup->gr_gid : user ? user->pw_gid : 65534};
}

std::vector<std::string> asSwayUser(std::vector<std::string> argv) {
    if (!asRoot()) return argv;
    const auto [uid, gid] = swayUser();
    std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                 "--clear-groups", "--inh-caps=-all", "--pdeathsig", "KILL"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// The entry of a directory whose name starts with `prefix` and does not end with `skip`.
std::string findEntry(const std::string& dir, const std::string& prefix, const std::string& skip = "") {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        if (!skip.empty() && name.size() >= skip.size() && name.compare(name.size() - skip.size(), skip.size(), skip) == 0)
            continue;
        return entry.path().string();
    }
    return {};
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

// The seat's pointer through the wlroots virtual-pointer protocol, spoken on
// the Wayland socket directly (the wire format is small): a device of the seat
// like a real mouse, so sway's focus follows it as it would follow the user's.
class X11TestServer::VirtualPointer {
public:
    explicit VirtualPointer(const std::string& socketPath) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("X11TestServer: cannot connect to " + socketPath);
        const std::uint32_t registry = newId();
        send(1, 1, {registry});  // wl_display.get_registry
        roundTrip();
        const auto manager = globals_.find("zwlr_virtual_pointer_manager_v1");
        if (manager == globals_.end()) throw std::runtime_error("X11TestServer: sway offers no virtual pointer");
        const std::uint32_t managerId = newId();
        std::vector<std::uint32_t> bind{manager->second};
        appendString(bind, manager->first);
        bind.push_back(1);
        bind.push_back(managerId);
        send(registry, 0, bind);  // wl_registry.bind
        pointer_ = newId();
        send(managerId, 0, {0, pointer_});  // create_virtual_pointer, the default seat
        roundTrip();
    }
    ~VirtualPointer() { ::close(fd_); }

    void moveTo(int x, int y, int width, int height) {
        send(pointer_, 1, {now(), std::uint32_t(x), std::uint32_t(y), std::uint32_t(width), std::uint32_t(height)});
        send(pointer_, 4, {});  // frame
        roundTrip();
    }
    void button(bool press) {
        constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT
        send(pointer_, 2, {now(), kLeftButton, press ? 1u : 0u});
        send(pointer_, 4, {});
        roundTrip();
    }

private:
    static std::uint32_t now() {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    std::uint32_t newId() { return nextId_++; }
    static void appendString(std::vector<std::uint32_t>& words, const std::string& s) {
        words.push_back(static_cast<std::uint32_t>(s.size() + 1));
        // The text with its terminating zero, padded to whole words.
        std::string padded = s;
        padded.resize((s.size() + 4) / 4 * 4, '\0');
        for (std::size_t i = 0; i < padded.size(); i += 4) {
            std::uint32_t w;
            std::memcpy(&w, padded.data() + i, 4);
            words.push_back(w);
        }
    }
    void send(std::uint32_t object, std::uint16_t opcode, const std::vector<std::uint32_t>& args) {
        std::vector<std::uint32_t> message{object, std::uint32_t((8 + 4 * args.size()) << 16 | opcode)};
        message.insert(message.end(), args.begin(), args.end());
        const auto* bytes = reinterpret_cast<const char*>(message.data());
        std::size_t left = message.size() * 4;
        while (left > 0) {
            const ssize_t n = ::send(fd_, bytes, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("X11TestServer: the Wayland socket closed");
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // wl_display.sync, reading every event until its callback is done.
    void roundTrip() {
        const std::uint32_t callback = newId();
        send(1, 0, {callback});
        std::string buffer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (buffer.size() >= 8) {
                std::uint32_t header[2];
                std::memcpy(header, buffer.data(), 8);
                const std::size_t size = header[1] >> 16;
                if (size < 8 || buffer.size() < size) break;
                const std::uint32_t object = header[0], opcode = header[1] & 0xffff;
                const std::string body = buffer.substr(8, size - 8);
                buffer.erase(0, size);
                const auto word = [&](std::size_t i) {
                    std::uint32_t w = 0;
                    if (body.size() >= 4 * (i + 1)) std::memcpy(&w, body.data() + 4 * i, 4);
                    return w;
                };
                if (object == callback) return;
                if (object == 1 && opcode == 0)  // wl_display.error: object, code, message
                    throw std::runtime_error("X11TestServer: Wayland error " + std::to_string(word(1)) + ": " +
                                             std::string(body.c_str() + std::min<std::size_t>(12, body.size())));
                if (object == 2 && opcode == 0) {  // wl_registry.global: name, interface, version
                    const std::uint32_t length = word(1);
                    if (length > 0 && body.size() >= 8 + length) globals_[std::string(body.data() + 8, length - 1)] = word(0);
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("X11TestServer: no answer on the Wayland socket");
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("X11TestServer: the Wayland socket closed");
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::uint32_t nextId_ = 2;
    std::uint32_t pointer_ = 0;
    std::map<std::string, std::uint32_t> globals_;
};

X11TestServer::X11TestServer() : X11TestServer(Options{}) {}

X11TestServer::X11TestServer(Options options) : options_(options) {
    if (options_.sway) {
        startSway();
        return;
    }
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
    delete pointer_;
    pointer_ = nullptr;
    end(cmPid_);
    endWindowManager();
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    end(serverPid_);
    if (!swayDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(swayDir_, ignored);
        swayDir_.clear();
    }
}

std::vector<std::string> X11TestServer::environment() const {
    std::vector<std::string> env = inheritedEnvironment();
    if (!display_.empty()) env.push_back("DISPLAY=" + display_);
    if (!waylandSocket_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandSocket_);
    if (!swaySocket_.empty()) env.push_back("SWAYSOCK=" + swaySocket_);
    return env;
}

void X11TestServer::exportDisplay() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

pid_t X11TestServer::spawn(const std::vector<std::string>& argv, int keepFd,
                           const std::vector<std::string>& extraEnvironment) const {
    const std::string path = findExecutable(argv.at(0));
    if (path.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment();
    // In place of what we inherit (a runtime directory or home of the test run's own, say):
    // a program sees the first of two entries of a name.
    // An entry without "=" removes the variable of that name.
    for (const std::string& extra : extraEnvironment) {
        const auto equals = extra.find('=');
        const std::string name = equals == std::string::npos ? extra + "=" : extra.substr(0, equals + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (equals != std::string::npos) env.push_back(extra);
    }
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

namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

std::string failed(const std::string& what) { return what + " failed: " + std::strerror(errno); }

// Unshares the mount and network namespaces (and, for anyone but root, the
// user namespace, mapping this user to itself) and covers the X socket
// directory. Empty on success, else what failed.
std::string unsharePrivateTmp() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const bool root = uid == 0;
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET | (root ? 0 : CLONE_NEWUSER)) != 0) {
        if (root) return failed("unshare of the mount and network namespaces");
        return "this user may not make user namespaces (unshare: " + std::string(std::strerror(errno)) + ")";
    }
    if (!root && (!writeFile("/proc/self/setgroups", "deny") ||
                  !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                  !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")))
        return failed("mapping this user into its namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
    // Where no X server has run yet: the directory as one would make it.
    if (::mkdir("/tmp/.X11-unix", 01777) == 0) ::chmod("/tmp/.X11-unix", 01777);
    if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failed("mounting a tmpfs over /tmp/.X11-unix");
    // The loopback device of the new network namespace, as a fresh one is down.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
        if (::ioctl(s, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            ::ioctl(s, SIOCSIFFLAGS, &request);
        }
        ::close(s);
    }
    return {};
}

}  // namespace

std::string X11TestServer::enterPrivateTmp() {
    // XWayland takes the first display number free of lock files (in /tmp,
    // shared with the other X servers of a parallel run, which keep to the
    // same locks: no pid namespace, so their pids stay comparable) and listens
    // where the others do: a tmpfs of our own over the socket directory, in a
    // mount namespace of our own, and a network namespace for the abstract
    // sockets, keep its sockets and theirs apart. Only the socket directory is
    // covered: the test program and its build tree may themselves lie under
    // /tmp. Done in this process, before it has threads: a user namespace's
    // capabilities would not survive an exec of anything as an ordinary user.
    static const std::string unavailable = [] {
        const std::string error = unsharePrivateTmp();
        if (error.empty()) return error;
        if (::getuid() == 0) throw std::runtime_error("X11TestServer: " + error);
        return error;
    }();
    return unavailable;
}

void X11TestServer::startSway() {
    if (const std::string unavailable = enterPrivateTmp(); !unavailable.empty())
        throw std::runtime_error("X11TestServer: " + unavailable);
    char dir[] = "/tmp/orb-sway-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("X11TestServer: mkdtemp failed");
    swayDir_ = dir;
    const auto [uid, gid] = swayUser();
    const std::string runtime = swayDir_ + "/run";
    const std::string config = swayDir_ + "/config";
    ::chmod(dir, 0755);
    if (::mkdir(runtime.c_str(), 0700) != 0 || (asRoot() && ::chown(runtime.c_str(), uid, gid) != 0)) {
        shutdown();
        throw std::runtime_error("X11TestServer: cannot make sway's runtime directory");
    }
    {
        std::ofstream out(config);
        out << "xwayland enable\n"
            << "output HEADLESS-1 resolution " << options_.width << "x" << options_.height << "\n";
    }
    ::chmod(config.c_str(), 0644);
    serverPid_ = spawn(asSwayUser({"sway", "-c", config}), -1,
                       {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + swayDir_, "WLR_BACKENDS=headless",
                        "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    std::string xSocket;
    const bool up = waitFor([&] {
        int status;
        if (::waitpid(serverPid_, &status, WNOHANG) == serverPid_) {
            serverPid_ = -1;
            return true;
        }
        swaySocket_ = findEntry(runtime, "sway-ipc.");
        waylandSocket_ = findEntry(runtime, "wayland-", ".lock");
        xSocket = findEntry("/tmp/.X11-unix", "X");
        return !swaySocket_.empty() && !waylandSocket_.empty() && !xSocket.empty();
    }, std::chrono::seconds(60));
    if (!up || serverPid_ <= 0) {
        shutdown();
        throw std::runtime_error("X11TestServer: sway did not start");
    }
    display_ = ":" + xSocket.substr(xSocket.rfind('X') + 1);
    // XWayland lets in its own user only: as root, this process too. Its
    // first client starts it.
    const std::vector<std::string> xhost = asRoot() ? asSwayUser({"xhost", "+si:localuser:root"})
                                                    : std::vector<std::string>{"xhost"};
    const bool open = waitFor([&] { return run(xhost).status == 0; }, std::chrono::seconds(60));
    connection_ = open ? xcb_connect(display_.c_str(), nullptr) : nullptr;
    if (!connection_ || xcb_connection_has_error(connection_)) {
        shutdown();
        throw std::runtime_error("X11TestServer: cannot connect to sway's XWayland " + display_);
    }
    try {
        pointer_ = new VirtualPointer(waylandSocket_);
    } catch (...) {
        shutdown();
        throw;
    }
}

void X11TestServer::pointerTo(int x, int y) {
    if (!pointer_) throw std::logic_error("X11TestServer::pointerTo is for sway");
    pointer_->moveTo(x, y, options_.width, options_.height);
}

void X11TestServer::pointerButton(bool press) {
    if (!pointer_) throw std::logic_error("X11TestServer::pointerButton is for sway");
    pointer_->button(press);
}

std::string X11TestServer::swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).output;
}

const char* X11TestServer::nameOf(WindowManager which) {
    switch (which) {
    case WindowManager::openbox: return "Openbox";
    case WindowManager::i3: return "I3";
    case WindowManager::xfwm4: return "Xfwm4";
    case WindowManager::kwin: return "Kwin";
    case WindowManager::mutter: return "Mutter";
    }
    return "Unknown";
}

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out.flush());
}

// The program a D-Bus service file starts (its Exec line), empty when there is none.
std::string serviceExecutable(const std::string& service) {
    std::ifstream in("/usr/share/dbus-1/services/" + service + ".service");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Exec=", 0) == 0) {
            const std::string command = line.substr(5);
            return command.substr(0, command.find(' '));
        }
    return {};
}

// A session bus that starts no service (no service directory), for one window manager.
const char* const kBusConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Reads one line from `fd` within `timeout`; empty on time-out or end of file.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        line.append(chunk, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

std::vector<pid_t> X11TestServer::processesWithEnvironment(const std::string& entry) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream environ(proc.path() / "environ", std::ios::binary);  // empty for a zombie
        bool found = false;
        for (std::string e; !found && std::getline(environ, e, '\0');) found = e == entry;
        if (found) pids.push_back(pid);
    }
    return pids;
}

// What xfwm4, KWin and mutter need beside the runtime directory: a home and
// XDG directories of their own, a session bus of their own, xfconfd for
// xfwm4 (its settings, the system's keyboard shortcuts among them) and a
// kwinrc for KWin. Adds their variables to `env`.
bool X11TestServer::startDesktopParts(WindowManager which, const std::string& config, std::vector<std::string>& env) {
    const std::string home = wmDir_ + "/home";
    std::error_code ec;
    for (const char* sub : {"/.config", "/.cache", "/.local/share", "/.local/state"})
        std::filesystem::create_directories(home + sub, ec);
    if (ec) return false;
    env.insert(env.end(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                           "XDG_DATA_HOME=" + home + "/.local/share", "XDG_STATE_HOME=" + home + "/.local/state",
                           // No desktop session to join, no accessibility bus to look for.
                           "SESSION_MANAGER", "XDG_SESSION_TYPE=x11", "NO_AT_BRIDGE=1"});
    if (which == WindowManager::kwin &&
        !writeText(home + "/.config/kwinrc", "[Compositing]\nEnabled=false\n\n" + config))
        return false;

    std::string busConfiguration = kBusConfiguration;
    busConfiguration.replace(busConfiguration.find("@DIR@"), 5, wmDir_);
    if (!writeText(wmDir_ + "/bus.conf", busConfiguration)) return false;
    int address[2];
    if (::pipe2(address, O_CLOEXEC) != 0) return false;
    wmBusPid_ = spawn({"dbus-daemon", "--config-file=" + wmDir_ + "/bus.conf", "--nofork", "--print-address=3"},
                      address[1], env);
    ::close(address[1]);
    // It prints its address once it listens.
    const std::string bus = wmBusPid_ > 0 ? readLine(address[0], std::chrono::seconds(30)) : std::string();
    ::close(address[0]);
    if (bus.empty()) return false;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);

    if (which == WindowManager::xfwm4) {
        const std::string xfconfd = serviceExecutable("org.xfce.Xfconf");
        if (xfconfd.empty()) return false;
        wmSettingsPid_ = spawn({xfconfd}, -1, env);
        if (wmSettingsPid_ <= 0) return false;
        // xfwm4 reads its settings once, at start: xfconfd must answer by then.
        const std::vector<std::string> hasOwner{"dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.freedesktop.DBus",
                                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                                "string:org.xfce.Xfconf"};
        if (!waitFor([&] { return run(hasOwner).output.find("boolean true") != std::string::npos; })) return false;
    }
    return true;
}

bool X11TestServer::startWindowManager(WindowManager which, const std::string& config) {
    if (options_.sway) return false;  // sway is the window manager
    if (wmPid_ > 0) return true;
    if (!config.empty() && which != WindowManager::i3 && which != WindowManager::kwin) {
        std::fprintf(stderr, "X11TestServer: %s takes no configuration lines\n", nameOf(which));
        return false;
    }
    char dir[] = "/tmp/orb-wm-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    wmDir_ = dir;
    // Its runtime directory marks it and whatever it starts (i3 puts its socket there).
    wmMark_ = "XDG_RUNTIME_DIR=" + wmDir_;
    std::vector<std::string> env{wmMark_};
    // openbox runs its --startup command once it manages the screen: a marker file.
    const std::string marker = wmDir_ + "/ready";
    switch (which) {
    case WindowManager::openbox:
        wmPid_ = spawn({"openbox", "--sm-disable", "--startup", "touch " + marker}, -1, env);
        break;
    case WindowManager::i3:
        // Marked as its current format: a bar block alone would pass for the old one.
        if (writeText(wmDir_ + "/config", "# i3 config file (v4)\nfont pango:monospace 8\n" + config))
            wmPid_ = spawn({"i3", "-c", wmDir_ + "/config"}, -1, env);
        break;
    case WindowManager::xfwm4:
        if (startDesktopParts(which, config, env))
            wmPid_ = spawn({"xfwm4", "--compositor=off", "--sm-client-disable"}, -1, env);
        break;
    case WindowManager::kwin:
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "KWIN_COMPOSE=N"});
        if (startDesktopParts(which, config, env)) wmPid_ = spawn({"kwin_x11"}, -1, env);
        break;
    case WindowManager::mutter:
        if (startDesktopParts(which, config, env)) wmPid_ = spawn({"mutter", "--x11", "--replace", "--sm-disable"}, -1, env);
        break;
    }
    const bool ready = wmPid_ > 0 && waitFor([&] {
        int status;
        if (::waitpid(wmPid_, &status, WNOHANG) == wmPid_) {
            wmPid_ = -1;
            return true;
        }
        const bool started = which != WindowManager::openbox || ::access(marker.c_str(), F_OK) == 0;
        return started && managesTheScreen();
    }, std::chrono::seconds(60));
    if (!ready || wmPid_ <= 0) {
        stopWindowManager();
        return false;
    }
    return true;
}

// WM_S0 has an owner, and the root's _NET_SUPPORTING_WM_CHECK names a window
// that names itself (not one left behind by a window manager that has gone).
bool X11TestServer::managesTheScreen() const {
    if (!connection_ || ownerOf("WM_S0") == 0) return false;
    const xcb_atom_t check = internAtom(connection_, "_NET_SUPPORTING_WM_CHECK");
    const auto windowIn = [&](xcb_window_t w) -> xcb_window_t {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, w, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t named = XCB_WINDOW_NONE;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            named = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return named;
    };
    const xcb_window_t named = windowIn(xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root);
    return named != XCB_WINDOW_NONE && windowIn(named) == named;
}

std::vector<pid_t> X11TestServer::windowManagerProcesses() const {
    return wmMark_.empty() ? std::vector<pid_t>{} : processesWithEnvironment(wmMark_);
}

void X11TestServer::endWindowManager() {
    // Its process group first: helpers it started without a group of their own end with it.
    if (wmPid_ > 0) ::kill(-wmPid_, SIGTERM);
    end(wmPid_);
    end(wmSettingsPid_);
    end(wmBusPid_);
    // Whatever it started elsewhere (a group or session of its own) still carries its mark.
    if (!wmMark_.empty() && !waitFor([&] { return windowManagerProcesses().empty(); }, std::chrono::seconds(5))) {
        for (pid_t pid : windowManagerProcesses()) ::kill(pid, SIGKILL);
        waitFor([&] { return windowManagerProcesses().empty(); }, std::chrono::seconds(5));
    }
    if (!wmDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(wmDir_, ignored);
        wmDir_.clear();
    }
}

void X11TestServer::stopWindowManager() {
    if (options_.sway) return;
    endWindowManager();
    waitFor([&] { return ownerOf("WM_S0") == 0; });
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
    // Only xcompmgr's selection: a window manager that composites (mutter) keeps its own.
    if (cmPid_ <= 0) return;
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
    std::vector<std::string> env = environment();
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

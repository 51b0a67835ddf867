#include "ipc/IPCServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "ipc/ThreadLabel.h"
#include "ipc/Utf8StreamDecoder.h"
#include "log/Log.h"
#include "model/UnicodeText.h"

namespace orb {

namespace {

constexpr int kListenBacklog = 5;
constexpr std::size_t kReadSize = 4096;
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr std::size_t kMaxSunPathBytes = 103;

// A decimal 32-bit signed integer: an optional sign, at least one digit,
// nothing else, no overflow.
std::optional<std::int32_t> parseDecimalInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                        : std::numeric_limits<std::int32_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::int32_t> wholeInt32(const nlohmann::json& value) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(Limits::max())) return static_cast<std::int32_t>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= Limits::min() && v <= Limits::max()) return static_cast<std::int32_t>(v);
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isfinite(v) && std::trunc(v) == v && v >= Limits::min() && v <= Limits::max())
            return static_cast<std::int32_t>(v);
    }
    return std::nullopt;
}

// Whether the five characters "pid" (quotes included) occur. Looks for the
// p: a JSON line has a quote every few bytes, a p far less often.
bool containsQuotedPid(std::string_view line) {
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    for (const char* p = begin + 1; p + 4 <= end;) {
        const void* found = std::memchr(p, 'p', static_cast<std::size_t>(end - 3 - p));
        if (found == nullptr) return false;
        p = static_cast<const char*>(found);
        if (p[-1] == '"' && p[1] == 'i' && p[2] == 'd' && p[3] == '"') return true;
        ++p;
    }
    return false;
}

bool isFatalAcceptError(int error) {
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

}  // namespace

std::shared_ptr<IPCServer> IPCServer::create(std::string socketPath, double healthCheckInterval,
                                             double sendTimeout) {
    return std::shared_ptr<IPCServer>(
        new IPCServer(std::move(socketPath), healthCheckInterval, sendTimeout));
}

IPCServer::IPCServer(std::string socketPath, double healthCheckInterval, double sendTimeout)
    : executor(threadLabel(".ipc.server")),
      path(std::move(socketPath)),
      healthCheckInterval(healthCheckInterval),
      sendTimeout(sendTimeout),
      acceptQueue(threadLabel(".ipc.accept")),
      clientQueue(threadLabel(".ipc.clients")) {}

// No loop runs any more (each holds the server while it runs); the timer and
// the queues end their threads, and the descriptors still held are closed.
// The socket file stays, as after a process exit.
IPCServer::~IPCServer() = default;

void IPCServer::setDelegate(std::weak_ptr<IPCServerDelegate> newDelegate) {
    executor.runAndWait([&] { delegate = std::move(newDelegate); });
}

void IPCServer::setTerminationRequest(std::function<void()> request) {
    executor.runAndWait([&] { terminationRequest = std::move(request); });
}

void IPCServer::start() {
    std::optional<IPCError> failure;
    executor.runAndWait([&] { failure = startOnExecutor(); });
    // Thrown here, on the caller's thread.
    if (failure) throw *failure;
}

void IPCServer::stop() {
    executor.runAndWait([&] { stopOnExecutor(); });
}

void IPCServer::rebuildListener() {
    executor.runAndWait([&] { rebuildOnExecutor(); });
}

void IPCServer::sendMessage(std::string line, int fd) {
    executor.post([weak = weak_from_this(), line = std::move(line), fd] {
        auto self = weak.lock();
        if (!self || !self->clientSockets.contains(fd)) return;
        self->writeLine(fd, line);
    });
}

void IPCServer::broadcast(std::string line) {
    executor.post([weak = weak_from_this(), line = std::move(line)] {
        auto self = weak.lock();
        if (!self) return;
        // Each copy complete before the next; a client removed on the way is skipped.
        for (int fd : self->registeredDescriptors())
            if (self->clientSockets.contains(fd)) self->writeLine(fd, line);
    });
}

std::optional<pid_t> IPCServer::registeredPID() {
    std::optional<pid_t> pid;
    executor.runAndWait([&] { pid = tauriPID; });
    return pid;
}

std::vector<int> IPCServer::registeredClients() {
    std::vector<int> fds;
    executor.runAndWait([&] { fds = registeredDescriptors(); });
    return fds;
}

std::size_t IPCServer::clientBufferCount() {
    std::size_t n = 0;
    executor.runAndWait([&] { n = clientBuffers.size(); });
    return n;
}

std::uint64_t IPCServer::healthChecksRun() {
    std::uint64_t n = 0;
    executor.runAndWait([&] { n = healthChecks; });
    return n;
}

// --- start, stop, rebuild -------------------------------------------------

std::optional<IPCError> IPCServer::startOnExecutor() {
    if (serverSocket) {
        Log::ipc().error("Start ignored: already listening on %{public}s", path);
        return std::nullopt;
    }
    ::unlink(path.c_str());  // a leftover file from an earlier run

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return IPCError(IPCError::socketCreationFailed);
    // Closes the descriptor if we fail below.
    auto listener = std::make_shared<SocketHandle>(fd, 0);

    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    copyCStringToSunPath(path, address.sun_path);
    // The socket file that bind creates takes the socket's mode (less the
    // umask): owner-only from the first moment, without touching the
    // process-wide umask.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return IPCError(IPCError::bindFailed);
    if (::listen(fd, kListenBacklog) != 0) return IPCError(IPCError::listenFailed);

    serverSocket = listener;
    runningFlag.store(true);
    Log::ipc().info("Listening on %{public}s", path);
    acceptQueue.post([weak = weak_from_this(), listener] {
        if (auto self = weak.lock()) self->acceptLoopBlocking(listener);
    });
    startHealthCheckTimer();
    if (auto d = delegate.lock()) d->serverDidStart();
    return std::nullopt;
}

void IPCServer::stopOnExecutor() {
    runningFlag.store(false);
    if (healthCheckTimer) {
        healthCheckTimer->cancel();
        healthCheckTimer.reset();
    }
    for (int fd : registeredDescriptors()) removeClient(fd);
    if (serverSocket) {
        serverSocket->shutDown();  // wakes the accept loop, which then ends quietly
        serverSocket.reset();
    }
    ::unlink(path.c_str());
    Log::ipc().info("Stopped");
    if (auto d = delegate.lock()) d->serverDidStop();
}

void IPCServer::rebuildOnExecutor() {
    if (!runningFlag.load()) {
        Log::ipc().debug("rebuildListener skipped \u2014 server not running");
        return;
    }
    Log::ipc().info("Rebuilding IPC listener (sleep/wake recovery)");
    stopOnExecutor();
    if (auto failure = startOnExecutor())
        Log::ipc().error("Failed to rebuild IPC listener: %{public}s", failure->what());
}

// --- host watch -------------------------------------------------------------

void IPCServer::startHealthCheckTimer() {
    healthCheckTimer = std::make_unique<RepeatingTimer>(
        threadLabel(".ipc.health"), healthCheckInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->executor.post([weak] {
                    if (auto s = weak.lock()) s->checkTauriHealth();
                });
            }
        });
}

void IPCServer::checkTauriHealth() {
    ++healthChecks;
    if (!tauriPID) return;
    if (::kill(*tauriPID, 0) == 0) return;
    Log::ipc().error("Tauri process (PID %{public}d) is gone - terminating Orb", *tauriPID);
    if (terminationRequest) terminationRequest();
}

// --- accepting ----------------------------------------------------------------

void IPCServer::acceptLoopBlocking(const Connection& listener) {
    const auto stopping = [&] { return !runningFlag.load() || listener->isShutDown(); };
    const timeval sendLimit{
        static_cast<time_t>(sendTimeout),
        static_cast<suseconds_t>((sendTimeout - std::floor(sendTimeout)) * 1e6)};
    // The flag and the listener's own mark are read after every pass: a
    // listener that stop() has shut down ends its loop even when a rebuild has
    // set the flag again.
    while (!stopping()) {
        const int fd = ::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (stopping()) break;
            Log::ipc().error("Accept failed: errno=%{public}d", error);
            if (isFatalAcceptError(error)) {
                Log::ipc().error("Accept hit fatal errno=%{public}d; rebuilding listener", error);
                executor.post([weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->rebuildOnExecutor();
                });
                break;
            }
            std::this_thread::sleep_for(kAcceptBackOff);
            continue;
        }
        auto client = std::make_shared<SocketHandle>(fd, nextConnectionSerial.fetch_add(1));
        // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        Log::ipc().debug("Client connected (fd: %{public}d)", fd);
        executor.post([weak = weak_from_this(), client] {
            if (auto self = weak.lock()) self->didAcceptClient(client);
        });
    }
}

void IPCServer::didAcceptClient(const Connection& client) {
    const int fd = client->fd();
    if (!runningFlag.load()) {
        // Accepted just before a stop: a stopped server has no clients.
        client->shutDown();
        Log::ipc().debug("Client disconnected (fd: %{public}d)", fd);
        return;
    }
    clientSockets[fd] = client;
    clientBuffers[fd] = ClientLineBuffer{};
    if (auto d = delegate.lock()) d->serverDidAcceptClient(fd);
    if (!isRegistered(client)) return;  // the callback stopped the server
    try {
        clientQueue.post([weak = weak_from_this(), client] {
            if (auto self = weak.lock()) self->recvLoopBlocking(client);
        });
    } catch (const std::system_error& e) {
        Log::ipc().error("No receive loop for client %{public}d (%{public}s); disconnecting", fd,
                         e.what());
        removeClient(fd);
    }
}

void IPCServer::removeClient(int fd) {
    auto it = clientSockets.find(fd);
    if (it == clientSockets.end()) return;
    it->second->shutDown();
    clientSockets.erase(it);
    clientBuffers.erase(fd);
    Log::ipc().debug("Client disconnected (fd: %{public}d)", fd);
}

std::vector<int> IPCServer::registeredDescriptors() const {
    std::vector<int> fds;
    for (const auto& entry : clientSockets) fds.push_back(entry.first);
    return fds;
}

bool IPCServer::isRegistered(const Connection& client) const {
    auto it = clientSockets.find(client->fd());
    return it != clientSockets.end() && it->second->serial() == client->serial();
}

// --- receiving ------------------------------------------------------------------

void IPCServer::recvLoopBlocking(const Connection& client) {
    const int fd = client->fd();
    Utf8StreamDecoder decoder;
    std::array<char, kReadSize> bytes;
    // A removed client's loop reads no more, even if the server runs on.
    while (runningFlag.load() && !client->isShutDown()) {
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n <= 0) break;
        const auto text = decoder.decode(std::string_view(bytes.data(), static_cast<std::size_t>(n)));
        if (!text) {
            Log::ipc().error("Non-UTF8 bytes from client %{public}d; disconnecting", fd);
            break;
        }
        // Waits until the executor has taken the chunk and every line in it, so
        // a client's chunks are handled in order and the text it points to
        // stays valid.
        if (!text->empty()) executor.runAndWait([&] { didReceiveData(client, *text); });
    }
    executor.post([weak = weak_from_this(), client] {
        if (auto self = weak.lock()) self->didDisconnectClient(client);
    });
}

void IPCServer::didReceiveData(const Connection& client, std::string_view chunk) {
    if (!isRegistered(client)) return;  // a late chunk of a removed client
    const int fd = client->fd();
    appendToBuffer(fd, chunk);
    // The buffer is looked up again for every line: the delegate may stop the
    // server, which removes this client, while it handles a line.
    while (isRegistered(client) && clientBuffers[fd].extractNextMessage(lineScratch))
        processMessage(lineScratch, fd);
}

void IPCServer::didDisconnectClient(const Connection& client) {
    if (isRegistered(client)) removeClient(client->fd());
}

void IPCServer::appendToBuffer(int fd, std::string_view chunk) {
    const std::size_t count = clientBuffers[fd].append(chunk);
    if (count > maxBufferChars) {
        Log::ipc().error("Client %{public}d exceeded max buffer (%{public}ld chars); disconnecting",
                         fd, static_cast<long>(count));
        removeClient(fd);
    }
}

void IPCServer::processMessage(const std::string& line, int fd) {
    Log::ipc().debug("Processing message: %{public}s", line);
    if (containsQuotedPid(line) || line.starts_with("PID:")) {
        if (auto pid = extractPID(line); pid && *pid > 0) {
            tauriPID = *pid;
            Log::ipc().info("Registered Tauri PID: %{public}d", *pid);
        }
    }
    if (auto d = delegate.lock()) d->server(*this, line, fd);
}

std::optional<std::int32_t> IPCServer::extractPID(std::string_view line) {
    const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (json.is_object()) {
        if (auto member = json.find("pid"); member != json.end())
            if (auto pid = wholeInt32(*member)) return pid;
    }
    if (line.starts_with("PID:")) return parseDecimalInt32(unicode::trimmingWhiteSpaceAndNewlines(line.substr(4)));
    return std::nullopt;
}

// --- writing ----------------------------------------------------------------------

IPCServer::SendOutcome IPCServer::sendAll(std::string_view bytes, int fd,
                                          std::chrono::duration<double> timeLimit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeLimit);
    SendOutcome outcome;
    while (outcome.sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + outcome.sent, bytes.size() - outcome.sent,
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return outcome;
        outcome.sent += static_cast<std::size_t>(n);
        // A peer that drains slowly would otherwise keep each call just under its time-out.
        if (outcome.sent < bytes.size() && Clock::now() >= deadline) return outcome;
    }
    outcome.complete = true;
    return outcome;
}

void IPCServer::writeLine(int fd, std::string_view line) {
    const SendOutcome outcome = sendAll(line, fd, std::chrono::duration<double>(sendTimeout));
    if (outcome.complete || outcome.sent == 0) return;  // nothing went out: that copy is dropped
    // Part of the line went out: whatever followed on this connection would
    // continue half a line, so the connection goes.
    Log::ipc().error("Write to client %{public}d failed after %{public}ld of %{public}ld bytes; "
                     "disconnecting",
                     fd, static_cast<long>(outcome.sent), static_cast<long>(line.size()));
    removeClient(fd);
}

void IPCServer::copyCStringToSunPath(std::string_view path, char* sunPath) {
    path = path.substr(0, path.find('\0'));  // a C string ends at its first zero byte
    const std::size_t n = std::min(path.size(), kMaxSunPathBytes);
    std::memcpy(sunPath, path.data(), n);
    sunPath[n] = '\0';
}

}  // namespace orb

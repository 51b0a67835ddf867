#include "ipc/IPCServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "ipc/ThreadLabel.h"
#include "ipc/TimerThread.h"
#include "ipc/Utf8StreamDecoder.h"
#include "log/Log.h"
#include "model/UnicodeText.h"
#include "wire/IPCParsedLine.h"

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

// A receive loop waits on this until the executor is done with its chunk:
// every line in it handed on, or the client removed.
struct IPCServer::HandOff {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void finish() {
        std::lock_guard lock(mutex);
        done = true;
        // Under the lock: the waiter cannot return and let go of this first.
        changed.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }
};

std::shared_ptr<IPCServer> IPCServer::create(std::string socketPath, double healthCheckInterval,
                                             double sendTimeout, std::shared_ptr<Scheduler> timers) {
    if (!timers) timers = std::make_shared<TimerThread>(threadLabel(".ipc.timers"));
    return std::shared_ptr<IPCServer>(
        new IPCServer(std::move(socketPath), healthCheckInterval, sendTimeout, std::move(timers)));
}

IPCServer::IPCServer(std::string socketPath, double healthCheckInterval, double sendTimeout,
                     std::shared_ptr<Scheduler> timers)
    : executor(threadLabel(".ipc.server")),
      path(std::move(socketPath)),
      healthCheckInterval(healthCheckInterval),
      sendTimeout(sendTimeout),
      acceptQueue(threadLabel(".ipc.accept")),
      clientQueue(threadLabel(".ipc.clients")),
      timers(std::move(timers)),
      // The server outlives the watcher's thread (it is joined first), so the
      // callback may use the executor; the posted work holds the server weakly.
      writer(threadLabel(".ipc.writer"), [this](const Connection& client) {
          executor.post([weak = weak_from_this(), client] {
              if (auto self = weak.lock()) self->flushOutbox(client);
          });
      }) {}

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

std::size_t IPCServer::pendingOutputBytes(int fd) {
    std::size_t n = 0;
    executor.runAndWait([&] {
        if (auto it = clientOutboxes.find(fd); it != clientOutboxes.end()) n = it->second.pendingBytes;
    });
    return n;
}

bool IPCServer::isReadingPaused() {
    bool paused = false;
    executor.runAndWait([&] { paused = readingPaused; });
    return paused;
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
    const Connection client = it->second;
    client->shutDown();
    writer.unwatch(client);
    clientSockets.erase(it);
    clientBuffers.erase(fd);
    releaseParkedChunks(client);
    dropOutbox(fd);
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
        // Waits until the executor has handed on every line in the chunk, so a
        // client's chunks are handled in order, the text the step points to
        // stays valid, and nothing more is read while output is backed up.
        if (!text->empty()) {
            auto handOff = std::make_shared<HandOff>();
            executor.post([weak = weak_from_this(), client, chunk = std::string_view(*text), handOff] {
                if (auto self = weak.lock()) self->didReceiveData(client, chunk, handOff);
                else handOff->finish();
            });
            handOff->wait();
        }
    }
    executor.post([weak = weak_from_this(), client] {
        if (auto self = weak.lock()) self->didDisconnectClient(client);
    });
}

void IPCServer::didReceiveData(const Connection& client, std::string_view chunk,
                               const std::shared_ptr<HandOff>& handOff) {
    if (!isRegistered(client)) {  // a late chunk of a removed client
        handOff->finish();
        return;
    }
    appendToBuffer(client->fd(), chunk);
    processNextLine(client, handOff);
}

// One line per step: what the delegate posts for a line (a write, say) runs
// before the next line is looked at, so the pause can come between two
// lines of one read.
void IPCServer::processNextLine(const Connection& client, const std::shared_ptr<HandOff>& handOff) {
    // Looked up again for every line: the delegate may stop the server, which
    // removes this client, while it handles a line.
    if (!isRegistered(client)) {
        handOff->finish();
        return;
    }
    if (readingPaused) {
        parkedChunks.push_back({client, handOff});
        return;
    }
    const int fd = client->fd();
    if (!clientBuffers[fd].extractNextMessage(lineScratch)) {
        handOff->finish();
        return;
    }
    processMessage(lineScratch, fd);
    postNextLine(client, handOff);
}

void IPCServer::postNextLine(const Connection& client, const std::shared_ptr<HandOff>& handOff) {
    executor.post([weak = weak_from_this(), client, handOff] {
        if (auto self = weak.lock()) self->processNextLine(client, handOff);
        else handOff->finish();
    });
}

void IPCServer::holdInput() { changeInputHolds(+1); }

void IPCServer::releaseInput() { changeInputHolds(-1); }

void IPCServer::changeInputHolds(int change) {
    auto work = [weak = weak_from_this(), change] {
        if (auto self = weak.lock()) {
            // A release may overtake its hold from another thread: only the sum counts.
            self->inputHolds += change;
            self->updateReadingPause();
        }
    };
    if (executor.isCurrent()) work();
    else executor.post(std::move(work));
}

void IPCServer::updateReadingPause() {
    std::size_t largest = 0;
    int fd = -1;
    for (const auto& [client, out] : clientOutboxes) {
        if (out.pendingBytes > largest) {
            largest = out.pendingBytes;
            fd = client;
        }
    }
    if (!outputBackedUp && largest > kMaxPendingOutputBytes) {
        outputBackedUp = true;
        Log::ipc().debug("Reading paused: client %{public}d has %{public}ld bytes of unsent output", fd,
                         static_cast<long>(largest));
    } else if (outputBackedUp && largest <= kResumeOutputBytes) {
        outputBackedUp = false;
        Log::ipc().debug("Unsent output down to %{public}ld bytes", static_cast<long>(largest));
    }
    const bool paused = outputBackedUp || inputHolds > 0;
    if (paused == readingPaused) return;
    readingPaused = paused;
    // Posted: this may run in the middle of a write or a removal.
    if (!paused && !parkedChunks.empty() && !resumePosted) {
        resumePosted = true;
        executor.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->resumeReading();
        });
    }
}

void IPCServer::resumeReading() {
    resumePosted = false;
    if (readingPaused) return;  // paused again meanwhile; a later resume takes them on
    // Each chunk goes on where it stopped, in the order they were parked.
    std::deque<ParkedChunk> parked;
    parked.swap(parkedChunks);
    for (const auto& chunk : parked) postNextLine(chunk.client, chunk.handOff);
}

void IPCServer::releaseParkedChunks(const Connection& client) {
    for (auto it = parkedChunks.begin(); it != parkedChunks.end();) {
        if (it->client == client) {
            it->handOff->finish();
            it = parkedChunks.erase(it);
        } else {
            ++it;
        }
    }
}

void IPCServer::didDisconnectClient(const Connection& client) {
    if (isRegistered(client)) removeClient(client->fd());
}

void IPCServer::appendToBuffer(int fd, std::string_view chunk) {
    ClientLineBuffer& buffer = clientBuffers[fd];
    const std::size_t count = buffer.append(chunk);
    // A giant character or a giant buffer counts as too many characters: both
    // would make taking in more text cost ever more.
    if (count > maxBufferChars || buffer.exceedsByteBounds()) {
        Log::ipc().error("Client %{public}d exceeded max buffer (%{public}ld chars); disconnecting",
                         fd, static_cast<long>(count));
        removeClient(fd);
    }
}

void IPCServer::processMessage(const std::string& line, int fd) {
    Log::ipc().debug("Processing message: %{public}s", line);
    // The line's one JSON reading, shared by the capture and the delegate.
    const IPCParsedLine parsed(line);
    if (containsQuotedPid(line) || line.starts_with("PID:")) {
        if (auto pid = extractPID(parsed); pid && *pid > 0) {
            tauriPID = *pid;
            Log::ipc().info("Registered Tauri PID: %{public}d", *pid);
        }
    }
    if (auto d = delegate.lock()) d->serverDidReceiveLine(*this, parsed, fd);
}

namespace {

std::optional<std::int32_t> pidFrom(const nlohmann::json* object, std::string_view line) {
    if (object != nullptr) {
        if (auto member = object->find("pid"); member != object->end())
            if (auto pid = wholeInt32(*member)) return pid;
    }
    if (line.starts_with("PID:"))
        return parseDecimalInt32(unicode::trimmingWhiteSpaceAndNewlines(line.substr(4)));
    return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> IPCServer::extractPID(std::string_view line) {
    const auto object = parseJsonObject(line);
    return pidFrom(object ? &*object : nullptr, line);
}

std::optional<std::int32_t> IPCServer::extractPID(const IPCParsedLine& line) {
    return pidFrom(line.object(), line.text());
}

// --- writing ----------------------------------------------------------------------

void IPCServer::writeLine(int fd, const std::string& line) {
    if (line.empty()) return;
    if (auto it = clientOutboxes.find(fd); it != clientOutboxes.end()) {
        // Behind output already waiting: the writer's turn comes first.
        it->second.lines.push_back(line);
        it->second.pendingBytes += line.size();
        if (it->second.pendingBytes > kMaxPendingOutputBytes) {
            // The writer's report may only be waiting behind this burst of
            // lines: what the socket takes now is no backlog of the client's.
            const Connection client = clientSockets.at(fd);
            flushOutbox(client);
            if (auto left = clientOutboxes.find(fd);
                left != clientOutboxes.end() && left->second.pendingBytes > kMaxQueuedOutputBytes)
                disconnectForBacklog(fd);
        }
        updateReadingPause();
        return;
    }
    // Nothing waiting: write at once, as far as the socket takes it.
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            sendFailed(fd, sent, line.size());
            return;
        }
    }
    if (sent == line.size()) return;
    Outbox& out = clientOutboxes[fd];
    out.lines.push_back(line);
    out.sentOfFront = sent;
    out.pendingBytes = line.size() - sent;
    if (out.pendingBytes > kMaxQueuedOutputBytes) {
        disconnectForBacklog(fd);
        return;
    }
    const Connection& client = clientSockets.at(fd);
    armStallTimer(client, out);
    writer.watch(client);
    updateReadingPause();
}

void IPCServer::sendFailed(int fd, std::size_t sentOfLine, std::size_t lineSize) {
    if (sentOfLine == 0) {
        // Between lines: the copies are abandoned and the client kept; its
        // receive loop notices a dead peer.
        dropOutbox(fd);
        return;
    }
    // Whatever followed on this connection would continue half a line.
    Log::ipc().error("Write to client %{public}d failed after %{public}ld of %{public}ld bytes; "
                     "disconnecting",
                     fd, static_cast<long>(sentOfLine), static_cast<long>(lineSize));
    removeClient(fd);
}

void IPCServer::disconnectForBacklog(int fd) {
    Log::ipc().error("Client %{public}d has over %{public}ld bytes of unsent output; disconnecting", fd,
                     static_cast<long>(kMaxQueuedOutputBytes));
    removeClient(fd);
}

IPCServer::WriteResult IPCServer::sendAll(int fd, Outbox& out, bool& progressed) {
    constexpr std::size_t kMaxSlices = 64;
    std::array<iovec, kMaxSlices> slices;
    while (!out.lines.empty()) {
        std::size_t n = 0;
        for (auto line = out.lines.begin(); line != out.lines.end() && n < kMaxSlices; ++line, ++n) {
            const std::size_t skip = n == 0 ? out.sentOfFront : 0;
            slices[n] = iovec{const_cast<char*>(line->data()) + skip, line->size() - skip};
        }
        msghdr message{};
        message.msg_iov = slices.data();
        message.msg_iovlen = n;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteResult::wouldBlock;
        if (sent <= 0) {
            sendFailed(fd, out.sentOfFront, out.lines.front().size());
            return WriteResult::failed;
        }
        progressed = true;
        auto left = static_cast<std::size_t>(sent);
        out.pendingBytes -= left;
        while (left > 0) {
            const std::size_t rest = out.lines.front().size() - out.sentOfFront;
            if (left < rest) {
                out.sentOfFront += left;
                break;
            }
            left -= rest;
            out.lines.pop_front();
            out.sentOfFront = 0;
        }
    }
    return WriteResult::drained;
}

void IPCServer::flushOutbox(const Connection& client) {
    if (!isRegistered(client)) return;  // removed meanwhile; its number may be reused
    const int fd = client->fd();
    auto it = clientOutboxes.find(fd);
    if (it == clientOutboxes.end()) return;
    Outbox& out = it->second;
    bool progressed = false;
    const WriteResult result = sendAll(fd, out, progressed);
    if (result == WriteResult::failed) return;
    if (result == WriteResult::drained) {
        dropOutbox(fd);
        return;
    }
    if (progressed) armStallTimer(client, out);  // the socket took bytes: the wait starts again
    writer.watch(client);
    updateReadingPause();
}

void IPCServer::armStallTimer(const Connection& client, Outbox& out) {
    if (out.stallTimer) out.stallTimer->invalidate();
    // Numbered across all clients: a late time-out never matches a newer queue.
    const std::uint64_t generation = ++stallTimersArmed;
    out.stallGeneration = generation;
    // Holds the connection weakly: a removed client's descriptor closes at
    // once, not when this timer would have fired.
    out.stallTimer = timers->after(sendTimeout, [weak = weak_from_this(),
                                                 connection = std::weak_ptr<SocketHandle>(client),
                                                 generation] {
        auto self = weak.lock();
        if (!self) return;
        self->executor.post([weak, connection, generation] {
            auto s = weak.lock();
            auto c = connection.lock();
            if (s && c) s->stallTimeoutFired(c, generation);
        });
    });
}

void IPCServer::stallTimeoutFired(const Connection& client, std::uint64_t generation) {
    if (!isRegistered(client)) return;
    const int fd = client->fd();
    auto it = clientOutboxes.find(fd);
    // Bytes went out since this timer was armed, or none are left.
    if (it == clientOutboxes.end() || it->second.stallGeneration != generation) return;
    Log::ipc().error("Client %{public}d took no output for %{public}g s (%{public}ld bytes unsent); "
                     "disconnecting",
                     fd, sendTimeout, static_cast<long>(it->second.pendingBytes));
    removeClient(fd);
}

void IPCServer::dropOutbox(int fd) {
    auto it = clientOutboxes.find(fd);
    if (it == clientOutboxes.end()) return;
    if (it->second.stallTimer) it->second.stallTimer->invalidate();
    clientOutboxes.erase(it);
    updateReadingPause();
}

void IPCServer::copyCStringToSunPath(std::string_view path, char* sunPath) {
    path = path.substr(0, path.find('\0'));  // a C string ends at its first zero byte
    const std::size_t n = std::min(path.size(), kMaxSunPathBytes);
    std::memcpy(sunPath, path.data(), n);
    sunPath[n] = '\0';
}

}  // namespace orb

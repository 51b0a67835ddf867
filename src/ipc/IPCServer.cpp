#include "ipc/IPCServer.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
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
        done = false;  // ready for the loop's next chunk
    }
};

std::shared_ptr<IPCServer> IPCServer::create(std::string socketPath, double healthCheckInterval,
                                             double sendTimeout, std::shared_ptr<Scheduler> timers) {
    if (!timers) timers = std::make_shared<TimerThread>(threadLabel(".ipc.timers"));
    return std::shared_ptr<IPCServer>(
        new IPCServer(std::move(socketPath), healthCheckInterval, sendTimeout, std::move(timers)));
}

namespace {

FlowControl::Limits flowLimits(double sendTimeout) {
    FlowControl::Limits limits;
    limits.backlog = {IPCServer::kMaxPendingOutputBytes, IPCServer::kResumeOutputBytes};
    limits.bound = IPCServer::kMaxQueuedOutputBytes;
    limits.waitBound = IPCServer::kMaxInputWait;
    limits.stallTimeout = sendTimeout;
    return limits;
}

// Bytes in the socket's send queue that its peer has not read yet.
std::size_t unreadBytes(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

}  // namespace

IPCServer::IPCServer(std::string socketPath, double healthCheckInterval, double sendTimeout,
                     std::shared_ptr<Scheduler> timers)
    : executor(threadLabel(".ipc.server")),
      path(std::move(socketPath)),
      healthCheckInterval(healthCheckInterval),
      sendTimeout(sendTimeout),
      acceptQueue(threadLabel(".ipc.accept")),
      clientQueue(threadLabel(".ipc.clients")),
      timers(timers),
      flow(timers, flowLimits(sendTimeout),
           FlowControl::Hooks{
               .socketUnread = [](int fd) { return unreadBytes(fd); },
               .remove = [this](int fd, FlowControl::Removal removal,
                                std::size_t backlog) { flowRemoves(fd, removal, backlog); },
               // Posted: this may run in the middle of a write or a removal.
               .resumed =
                   [this] {
                       executor.post([weak = weak_from_this()] {
                           if (auto self = weak.lock()) self->resumeReading();
                       });
                   },
           },
           // The rule's timers run on the timers' thread, their work here.
           [this](std::function<void()> work) {
               executor.post([weak = weak_from_this(), work = std::move(work)] {
                   // Held while the work runs: the rule is the server's.
                   if (auto self = weak.lock()) work();
               });
           }),
      // The server outlives the watcher's thread (it is joined first), so the
      // callback may use the executor; the posted work holds the server weakly.
      writer(threadLabel(".ipc.writer"), [this](const Connection& client, WritabilityWatcher::Event event) {
          executor.post([weak = weak_from_this(), client, event] {
              auto self = weak.lock();
              if (!self) return;
              if (event == WritabilityWatcher::Event::hungUp) self->didHangUp(client);
              else self->flushOutbox(client);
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

// On the executor (a delegate's answer to a line) the write happens at
// once, so that its backlog counts before the next line is handed on.
void IPCServer::sendMessage(std::string line, int fd) {
    auto work = [weak = weak_from_this(), line = std::make_shared<const std::string>(std::move(line)), fd] {
        auto self = weak.lock();
        if (!self || !self->clientSockets.contains(fd)) return;
        self->writeLine(fd, line);
    };
    if (executor.isCurrent()) work();
    else executor.post(std::move(work));
}

void IPCServer::broadcast(std::string line) {
    auto work = [weak = weak_from_this(), line = std::make_shared<const std::string>(std::move(line))] {
        auto self = weak.lock();
        if (!self) return;
        // Each copy complete before the next; a client removed on the way is skipped.
        for (int fd : self->registeredDescriptors())
            if (self->clientSockets.contains(fd)) self->writeLine(fd, line);
    };
    if (executor.isCurrent()) work();
    else executor.post(std::move(work));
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
    executor.runAndWait([&] { paused = flow.isPaused(); });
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
        if (openConnections_->load() >= kMaxClients) {
            refuseClient(fd);
            continue;
        }
        openConnections_->fetch_add(1);
        // Counted until the descriptor closes, whoever lets go of it last.
        const Connection client(new SocketHandle(fd, nextConnectionSerial.fetch_add(1)),
                                [open = openConnections_](SocketHandle* handle) {
                                    delete handle;
                                    open->fetch_sub(1);
                                });
        // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
        Log::ipc().debug("Client connected (fd: %{public}d)", fd);
        executor.post([weak = weak_from_this(), client] {
            if (auto self = weak.lock()) self->didAcceptClient(client);
        });
    }
}

void IPCServer::refuseClient(int fd) {
    ::close(fd);
    ++clientsRefused;
    // At most one line a second, however fast clients come.
    const Date now = timers->now();
    if (lastRefusalLogged && now - *lastRefusalLogged < 1.0) return;
    lastRefusalLogged = now;
    Log::ipc().error("Client refused: %{public}ld clients connected, the most at once (%{public}llu refused "
                     "so far)",
                     static_cast<long>(kMaxClients), static_cast<unsigned long long>(clientsRefused));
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
    releaseWaitingChunks(client);
    dropOutbox(fd);
    flow.clientGone(fd);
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
    // One for all of the loop's chunks: each is done before the next is read.
    const auto handOff = std::make_shared<HandOff>();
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
    handOnLines(client, handOff);
}

// The chunk's lines, one after another in one task; before each, the pause
// is looked at: what the delegate writes for a line (at once, on the
// executor) or its hold can make the next one wait.
void IPCServer::handOnLines(const Connection& client, const std::shared_ptr<HandOff>& handOff) {
    const int fd = client->fd();
    for (;;) {
        // Looked up again for every line: the delegate may stop the server, which
        // removes this client, while it handles a line.
        if (!isRegistered(client)) break;
        if (flow.isPaused()) {
            waitingChunks.push_back({client, handOff});
            flow.inputWaits(fd);
            // Its loop reads nothing meanwhile, so it would not see a hang-up.
            writer.watchHangUp(client);
            return;
        }
        if (!clientBuffers[fd].extractNextMessage(lineScratch)) break;
        processMessage(lineScratch, fd);
    }
    handOff->finish();
}

void IPCServer::holdInput() { changeInputHolds(+1); }

void IPCServer::releaseInput() { changeInputHolds(-1); }

void IPCServer::changeInputHolds(int change) {
    auto work = [weak = weak_from_this(), change] {
        // A release may overtake its hold from another thread: only the sum counts.
        if (auto self = weak.lock()) self->flow.hold(change);
    };
    if (executor.isCurrent()) work();
    else executor.post(std::move(work));
}

void IPCServer::resumeReading() {
    if (flow.isPaused()) {
        // Paused again meanwhile: they wait on, and a later resume takes them on.
        for (const auto& chunk : waitingChunks) flow.inputWaits(chunk.client->fd());
        return;
    }
    // Each chunk goes on where it stopped, in the order they began to wait.
    std::deque<WaitingChunk> waiting;
    waiting.swap(waitingChunks);
    for (const auto& chunk : waiting) {
        writer.unwatchHangUp(chunk.client);
        flow.inputGoesOn(chunk.client->fd());
    }
    for (const auto& chunk : waiting) {
        executor.post([weak = weak_from_this(), client = chunk.client, handOff = chunk.handOff] {
            if (auto self = weak.lock()) self->handOnLines(client, handOff);
            else handOff->finish();
        });
    }
}

void IPCServer::releaseWaitingChunks(const Connection& client) {
    for (auto it = waitingChunks.begin(); it != waitingChunks.end();) {
        if (it->client == client) {
            it->handOff->finish();
            it = waitingChunks.erase(it);
        } else {
            ++it;
        }
    }
}

void IPCServer::didHangUp(const Connection& client) {
    if (!isRegistered(client)) return;
    // What it sent and what waits for it go too: nobody is there to answer.
    removeClient(client->fd());
}

void IPCServer::flowRemoves(int fd, FlowControl::Removal removal, std::size_t backlog) {
    if (!clientSockets.contains(fd)) return;
    switch (removal) {
        case FlowControl::Removal::stalled:
            Log::ipc().error("Client %{public}d took no output for %{public}g s (%{public}ld bytes unsent); "
                             "disconnecting",
                             fd, sendTimeout, static_cast<long>(backlog));
            break;
        case FlowControl::Removal::heldOthersUp:
            Log::ipc().error("Client %{public}d held up other clients' input for %{public}g s with %{public}ld "
                             "bytes of unsent output; disconnecting",
                             fd, kMaxInputWait, static_cast<long>(backlog));
            break;
    }
    removeClient(fd);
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
        return;
    }
    // Summed only for a long unfinished line: a short one cannot tip the bound.
    if (buffer.pending().size() > kMaxPendingInputBytes / kMaxClients) enforceInputBound(fd);
}

void IPCServer::enforceInputBound(int fd) {
    std::size_t total = 0;
    std::size_t longest = 0;
    int longestFd = fd;
    for (const auto& [client, buffer] : clientBuffers) {
        const std::size_t bytes = buffer.pending().size();
        total += bytes;
        if (bytes > longest) {
            longest = bytes;
            longestFd = client;
        }
    }
    if (total <= kMaxPendingInputBytes) return;
    Log::ipc().error("Client %{public}d exceeded max buffer (%{public}ld bytes of %{public}ld pending from all "
                     "clients); disconnecting",
                     longestFd, static_cast<long>(longest), static_cast<long>(total));
    removeClient(longestFd);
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

void IPCServer::writeLine(int fd, const Line& line) {
    if (line->empty()) return;
    if (auto it = clientOutboxes.find(fd); it != clientOutboxes.end()) {
        // Behind output already waiting: the writer sends it all, in batches.
        Outbox& out = it->second;
        const bool wasOver = out.pendingBytes > kMaxPendingOutputBytes;
        out.lines.push_back(line);
        out.pendingBytes += line->size();
        if (!wasOver && out.pendingBytes > kMaxPendingOutputBytes) {
            // Once, as the mark is crossed: the writer's report may only be
            // waiting behind this burst of lines, and what the socket takes now
            // is no backlog of the client's.
            flushOutbox(clientSockets.at(fd));
        } else {
            flow.setBacklog(fd, out.pendingBytes);
        }
        enforceOutputBound();
        return;
    }
    // Nothing waiting: write at once, as far as the socket takes it.
    std::size_t sent = 0;
    while (sent < line->size()) {
        const ssize_t n = ::send(fd, line->data() + sent, line->size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            sendFailed(fd, sent, line->size());
            return;
        }
    }
    if (sent == line->size()) return;
    Outbox& out = clientOutboxes[fd];
    out.lines.push_back(line);
    out.sentOfFront = sent;
    out.pendingBytes = line->size() - sent;
    writer.watch(clientSockets.at(fd));
    flow.setBacklog(fd, out.pendingBytes);
    enforceOutputBound();
}

void IPCServer::enforceOutputBound() {
    while (auto fd = flow.clientOverBound()) {
        Log::ipc().error("Unsent output over %{public}ld bytes: client %{public}d has %{public}ld of it; "
                         "disconnecting",
                         static_cast<long>(kMaxQueuedOutputBytes), *fd, static_cast<long>(flow.backlog(*fd)));
        removeClient(*fd);
    }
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

IPCServer::WriteResult IPCServer::sendAll(int fd, Outbox& out, bool& progressed) {
    constexpr std::size_t kMaxSlices = 64;
    std::array<iovec, kMaxSlices> slices;
    while (!out.lines.empty()) {
        std::size_t n = 0;
        for (auto line = out.lines.begin(); line != out.lines.end() && n < kMaxSlices; ++line, ++n) {
            const std::size_t skip = n == 0 ? out.sentOfFront : 0;
            slices[n] = iovec{const_cast<char*>((*line)->data()) + skip, (*line)->size() - skip};
        }
        msghdr message{};
        message.msg_iov = slices.data();
        message.msg_iovlen = n;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteResult::wouldBlock;
        if (sent <= 0) {
            sendFailed(fd, out.sentOfFront, out.lines.front()->size());
            return WriteResult::failed;
        }
        progressed = true;
        auto left = static_cast<std::size_t>(sent);
        out.pendingBytes -= left;
        while (left > 0) {
            const std::size_t rest = out.lines.front()->size() - out.sentOfFront;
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
    writer.watch(client);
    flow.setBacklog(fd, out.pendingBytes);
    if (progressed) flow.outputTaken(fd);  // the socket took bytes: the wait starts again
}

void IPCServer::dropOutbox(int fd) {
    auto it = clientOutboxes.find(fd);
    if (it == clientOutboxes.end()) return;
    clientOutboxes.erase(it);
    flow.setBacklog(fd, 0);
}

void IPCServer::copyCStringToSunPath(std::string_view path, char* sunPath) {
    path = path.substr(0, path.find('\0'));  // a C string ends at its first zero byte
    const std::size_t n = std::min(path.size(), kMaxSunPathBytes);
    std::memcpy(sunPath, path.data(), n);
    sunPath[n] = '\0';
}

}  // namespace orb

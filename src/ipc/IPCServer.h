#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ClientLineBuffer.h"
#include "ipc/ConcurrentWorkQueue.h"
#include "ipc/FlowControl.h"
#include "ipc/IPCBroadcasting.h"
#include "ipc/IPCError.h"
#include "ipc/IPCServerDelegate.h"
#include "ipc/RepeatingTimer.h"
#include "ipc/SerialExecutor.h"
#include "ipc/SocketHandle.h"
#include "ipc/WritabilityWatcher.h"
#include "platform/Scheduler.h"
#include "wire/IPCParsedLine.h"

namespace orb {

// The orb's end of the host link: a Unix-domain stream socket server that
// cuts each client's UTF-8 text into lines, takes the host's process id from
// them, hands every line to its delegate and writes lines back to one client
// or to all of them. Once the host's process id is known it probes that
// process and asks for the application's termination when it is gone.
//
// An actor: all of its state lives on one serial executor. A serial accept
// thread runs the accept loop and one thread per client its receive loop;
// they touch only the running flag and their own socket and hand every change
// to the executor. The loops hold the server while they run, so it lives
// until stop() has ended them.
//
// Writing never waits for a client. Each client has an outbound queue: the
// executor writes what the socket takes at once and queues the rest, and a
// writer thread waits until the socket takes more, then the executor goes
// on. Nothing is ever written after part of a line: a client removed in the
// middle of one has its connection closed.
//
// Memory is bounded by reading no faster than the output is taken, by the
// rule of FlowControl: while any client's backlog is over its high mark, or
// the owner holds the input, no more lines are handed on from any client
// (every line can bring output to all of them) and the receive loops wait;
// the pause comes between two lines, also inside one read. A backed-up
// client that holds up another client's line for the wait bound is removed,
// so is one that takes nothing out of its socket for the stall time-out, and
// the one with the largest backlog while all of them together are over the
// bound. A client whose peer hangs up while its receive loop waits is
// removed at once. At most kMaxClients are connected at once; a client over
// that is closed as soon as it is accepted.
class IPCServer : public IPCBroadcasting, public std::enable_shared_from_this<IPCServer> {
public:
    static constexpr std::string_view kDefaultSocketPath = "/tmp/tarvel-orb.sock";
    static constexpr double kDefaultHealthCheckInterval = 3.0;
    // How long a client with a backlog may take nothing out of its socket.
    static constexpr double kDefaultSendTimeout = 3.0;
    // Above this much unsent output for any client, reading waits ...
    static constexpr std::size_t kMaxPendingOutputBytes = 4 * 1024 * 1024;
    // ... until every client is down to this much.
    static constexpr std::size_t kResumeOutputBytes = 2 * 1024 * 1024;
    // All clients' unsent output together; over it, the largest backlog's client is removed.
    static constexpr std::size_t kMaxQueuedOutputBytes = 32 * 1024 * 1024;
    // How long another client's line may wait behind a backed-up client.
    static constexpr double kMaxInputWait = 5.0;
    // Clients connected at once.
    static constexpr std::size_t kMaxClients = 32;
    // The unfinished lines of all clients together, in bytes; over it, the
    // client with the longest is removed as if over its own limit.
    static constexpr std::size_t kMaxPendingInputBytes = 32 * 1024 * 1024;
    static constexpr std::size_t maxBufferChars = 1'000'000;

    // The path, the intervals and the timers are seams for tests; the program
    // uses the defaults. `timers` runs the stall time-outs (their work only
    // posts to the executor); without it the server keeps a thread for them.
    static std::shared_ptr<IPCServer> create(std::string socketPath = std::string(kDefaultSocketPath),
                                             double healthCheckInterval = kDefaultHealthCheckInterval,
                                             double sendTimeout = kDefaultSendTimeout,
                                             std::shared_ptr<Scheduler> timers = nullptr);
    ~IPCServer() override;
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // These run on the executor; a caller elsewhere waits for them. Called from
    // the executor itself (a delegate callback) they run at once.
    void setDelegate(std::weak_ptr<IPCServerDelegate> newDelegate);
    // Called on the executor when the host process is gone (again on every probe
    // until the server stops); the application posts its termination from it.
    void setTerminationRequest(std::function<void()> request);
    void start();  // throws IPCError
    void stop();
    void rebuildListener();

    // Post the write to the executor and return at once. `line` is complete,
    // newline included; its bytes are written as they are.
    void sendMessage(std::string line, int fd);
    void broadcast(std::string line) override;

    // While the input is held (by anyone), no more lines are handed on, as
    // while output is backed up: for an owner whose own work from the lines
    // lags behind. Any thread; each hold is ended by one release.
    void holdInput();
    void releaseInput();

    // For observation (tests); each runs on the executor, like the operations.
    // Connections accepted and not yet closed (any thread; does not wait).
    std::size_t openConnections() const { return openConnections_->load(); }
    std::optional<pid_t> registeredPID();
    std::vector<int> registeredClients();
    std::size_t clientBufferCount();
    std::uint64_t healthChecksRun();
    bool isRunning() const { return runningFlag.load(); }
    const std::string& socketPath() const { return path; }

    // Unsent bytes queued for the client `fd` (0 for an unknown client).
    std::size_t pendingOutputBytes(int fd);
    // Whether lines wait to be handed on until output drains.
    bool isReadingPaused();
    // How often the writer has found a waiting client's socket writable and
    // posted the rest of its output (any thread; does not wait).
    std::uint64_t writabilityReports() const { return writer.callbacksMade(); }

    // The process id carried by one line, if any: a JSON object's member "pid"
    // holding a whole number in the 32-bit range, or else the decimal after a
    // leading "PID:" (white space trimmed). Zero and negative ids included.
    // The second form reads the line's shared JSON document.
    static std::optional<std::int32_t> extractPID(std::string_view line);
    static std::optional<std::int32_t> extractPID(const IPCParsedLine& line);

    // Copies at most 103 bytes of `path` and a terminating zero (at index 103
    // at the latest) into `sunPath`, which holds at least 104 bytes.
    static void copyCStringToSunPath(std::string_view path, char* sunPath);

private:
    IPCServer(std::string socketPath, double healthCheckInterval, double sendTimeout,
              std::shared_ptr<Scheduler> timers);

    using Connection = std::shared_ptr<SocketHandle>;
    struct HandOff;
    // A read whose remaining lines wait behind the pause.
    struct WaitingChunk {
        Connection client;
        std::shared_ptr<HandOff> handOff;
    };

    // One line of output, shared by every client it goes to.
    using Line = std::shared_ptr<const std::string>;
    // A client's output not yet taken by its socket, oldest line first.
    struct Outbox {
        std::deque<Line> lines;
        std::size_t sentOfFront = 0;   // bytes of lines.front() already written
        std::size_t pendingBytes = 0;  // unsent bytes in all
    };
    enum class WriteResult { drained, wouldBlock, failed };

    std::optional<IPCError> startOnExecutor();
    void stopOnExecutor();
    void rebuildOnExecutor();

    void startHealthCheckTimer();
    void acceptLoopBlocking(const Connection& listener);
    void didAcceptClient(const Connection& client);
    void removeClient(int fd);
    void recvLoopBlocking(const Connection& client);
    void didReceiveData(const Connection& client, std::string_view chunk,
                        const std::shared_ptr<HandOff>& handOff);
    void handOnLines(const Connection& client, const std::shared_ptr<HandOff>& handOff);
    void changeInputHolds(int change);
    void resumeReading();
    void releaseWaitingChunks(const Connection& client);
    void didHangUp(const Connection& client);
    void flowRemoves(int fd, FlowControl::Removal removal, std::size_t backlog);
    void enforceOutputBound();
    void enforceInputBound(int fd);
    void refuseClient(int fd);
    void didDisconnectClient(const Connection& client);
    void appendToBuffer(int fd, std::string_view chunk);
    void processMessage(const std::string& line, int fd);
    void checkTauriHealth();
    void writeLine(int fd, const Line& line);
    void flushOutbox(const Connection& client);
    WriteResult sendAll(int fd, Outbox& out, bool& progressed);
    void dropOutbox(int fd);
    void sendFailed(int fd, std::size_t sentOfLine, std::size_t lineSize);
    bool isRegistered(const Connection& client) const;
    std::vector<int> registeredDescriptors() const;

    // Declared first, destroyed last: the other members' threads end before it.
    SerialExecutor executor;

    const std::string path;
    const double healthCheckInterval;
    const double sendTimeout;

    Connection serverSocket;                    // the listener; none while not listening
    std::map<int, Connection> clientSockets;    // registered clients by descriptor
    std::map<int, ClientLineBuffer> clientBuffers;
    std::optional<pid_t> tauriPID;              // replaced by every registration, never cleared
    std::unique_ptr<RepeatingTimer> healthCheckTimer;
    std::atomic<bool> runningFlag{false};
    SerialExecutor acceptQueue;
    ConcurrentWorkQueue clientQueue;
    std::weak_ptr<IPCServerDelegate> delegate;

    std::function<void()> terminationRequest;
    std::uint64_t healthChecks = 0;
    std::string lineScratch;  // the line being handed on; its storage is reused
    std::atomic<std::uint64_t> nextConnectionSerial{1};

    std::map<int, Outbox> clientOutboxes;  // only clients with output pending
    std::deque<WaitingChunk> waitingChunks;  // in the order they began to wait
    std::shared_ptr<Scheduler> timers;
    FlowControl flow;  // its timers run on `timers`, their work on the executor
    // Shared with every connection's deleter, which may run after the server is gone.
    std::shared_ptr<std::atomic<std::size_t>> openConnections_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::uint64_t clientsRefused = 0;  // accept thread only
    std::optional<Date> lastRefusalLogged;  // accept thread only
    // Declared last, destroyed first: its thread posts to the executor.
    WritabilityWatcher writer;
};

}  // namespace orb

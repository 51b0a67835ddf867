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
// Memory is bounded by reading no faster than the output is taken: while any
// client has more than kMaxPendingOutputBytes unsent, no more lines are
// handed on from any client (every line can broadcast to all of them), and
// their receive loops wait; reading resumes once every client is down to
// kResumeOutputBytes. The pause acts between lines, also inside one read.
// A client whose socket takes no byte for the stall time-out while output is
// pending is removed (with one error line), so a client that stops reading
// holds up the others no longer than that. A client with more than
// kMaxQueuedOutputBytes unsent, which only the orb's own output could reach
// while input waits, is removed too.
class IPCServer : public IPCBroadcasting, public std::enable_shared_from_this<IPCServer> {
public:
    static constexpr std::string_view kDefaultSocketPath = "/tmp/tarvel-orb.sock";
    static constexpr double kDefaultHealthCheckInterval = 3.0;
    // How long a client's socket may take no byte while output is pending.
    static constexpr double kDefaultSendTimeout = 3.0;
    // Above this much unsent output for any client, reading waits ...
    static constexpr std::size_t kMaxPendingOutputBytes = 4 * 1024 * 1024;
    // ... until every client is down to this much.
    static constexpr std::size_t kResumeOutputBytes = 2 * 1024 * 1024;
    // A client with more unsent than this is removed.
    static constexpr std::size_t kMaxQueuedOutputBytes = 64 * 1024 * 1024;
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
    // A chunk whose remaining lines wait for the output to drain.
    struct ParkedChunk {
        Connection client;
        std::shared_ptr<HandOff> handOff;
    };

    // A client's output not yet taken by its socket, oldest line first.
    struct Outbox {
        std::deque<std::string> lines;
        std::size_t sentOfFront = 0;   // bytes of lines.front() already written
        std::size_t pendingBytes = 0;  // unsent bytes in all
        std::uint64_t stallGeneration = 0;  // which arming of the stall timer is current
        std::shared_ptr<Timer> stallTimer;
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
    void processNextLine(const Connection& client, const std::shared_ptr<HandOff>& handOff);
    void postNextLine(const Connection& client, const std::shared_ptr<HandOff>& handOff);
    void changeInputHolds(int change);
    void updateReadingPause();
    void resumeReading();
    void releaseParkedChunks(const Connection& client);
    void didDisconnectClient(const Connection& client);
    void appendToBuffer(int fd, std::string_view chunk);
    void processMessage(const std::string& line, int fd);
    void checkTauriHealth();
    void writeLine(int fd, const std::string& line);
    void flushOutbox(const Connection& client);
    WriteResult sendAll(int fd, Outbox& out, bool& progressed);
    void armStallTimer(const Connection& client, Outbox& out);
    void stallTimeoutFired(const Connection& client, std::uint64_t generation);
    void dropOutbox(int fd);
    void sendFailed(int fd, std::size_t sentOfLine, std::size_t lineSize);
    void disconnectForBacklog(int fd);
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
    bool outputBackedUp = false;  // over the bound, and not yet down to the resume mark
    int inputHolds = 0;
    bool readingPaused = false;   // either of the two
    bool resumePosted = false;
    std::deque<ParkedChunk> parkedChunks;  // in the order they were parked
    std::uint64_t stallTimersArmed = 0;
    std::shared_ptr<Scheduler> timers;
    // Declared last, destroyed first: its thread posts to the executor.
    WritabilityWatcher writer;
};

}  // namespace orb

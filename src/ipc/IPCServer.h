#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
class IPCServer : public IPCBroadcasting, public std::enable_shared_from_this<IPCServer> {
public:
    static constexpr std::string_view kDefaultSocketPath = "/tmp/tarvel-orb.sock";
    static constexpr double kDefaultHealthCheckInterval = 3.0;
    // Bounds the time a client that stops reading can hold up the executor:
    // each send call waits at most this long, and once this long has passed
    // since a line's first send no further call starts (so under twice this per line).
    static constexpr double kDefaultSendTimeout = 3.0;
    static constexpr std::size_t maxBufferChars = 1'000'000;

    // The path and the intervals are seams for tests; the program uses the defaults.
    static std::shared_ptr<IPCServer> create(std::string socketPath = std::string(kDefaultSocketPath),
                                             double healthCheckInterval = kDefaultHealthCheckInterval,
                                             double sendTimeout = kDefaultSendTimeout);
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

    // For observation (tests); each runs on the executor, like the operations.
    std::optional<pid_t> registeredPID();
    std::vector<int> registeredClients();
    std::size_t clientBufferCount();
    std::uint64_t healthChecksRun();
    bool isRunning() const { return runningFlag.load(); }
    const std::string& socketPath() const { return path; }

    // The process id carried by one line, if any: a JSON object's member "pid"
    // holding a whole number in the 32-bit range, or else the decimal after a
    // leading "PID:" (white space trimmed). Zero and negative ids included.
    static std::optional<std::int32_t> extractPID(std::string_view line);

    // Outcome of writing one line's bytes.
    struct SendOutcome {
        std::size_t sent = 0;
        bool complete = false;
    };
    // Sends every byte (retrying EINTR), giving up on any other error, or on
    // a time-out once `timeLimit` has passed since the first send.
    static SendOutcome sendAll(std::string_view bytes, int fd, std::chrono::duration<double> timeLimit);

    // Copies at most 103 bytes of `path` and a terminating zero (at index 103
    // at the latest) into `sunPath`, which holds at least 104 bytes.
    static void copyCStringToSunPath(std::string_view path, char* sunPath);

private:
    IPCServer(std::string socketPath, double healthCheckInterval, double sendTimeout);

    using Connection = std::shared_ptr<SocketHandle>;

    std::optional<IPCError> startOnExecutor();
    void stopOnExecutor();
    void rebuildOnExecutor();

    void startHealthCheckTimer();
    void acceptLoopBlocking(const Connection& listener);
    void didAcceptClient(const Connection& client);
    void removeClient(int fd);
    void recvLoopBlocking(const Connection& client);
    void didReceiveData(const Connection& client, std::string_view chunk);
    void didDisconnectClient(const Connection& client);
    void appendToBuffer(int fd, std::string_view chunk);
    void processMessage(const std::string& line, int fd);
    void checkTauriHealth();
    void writeLine(int fd, std::string_view line);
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
};

}  // namespace orb

// The real orb executables under a private X server and a private session bus
// (the test runs inside dbus-run-session), with a host client on the socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/OrbProcess.h"
#include "ipc/IPCTestSupport.h"
#include "support/TempSocketPath.h"
#include "support/X11TestServer.h"

namespace orb::e2e {
namespace {

using ipctest::TestClient;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

test::X11TestServer* xServer = nullptr;

class OrbEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::X11TestServer::Options options;
        options.width = kScreenWidth;
        options.height = kScreenHeight;
        xServer = new test::X11TestServer(options);
        xServer->exportDisplay();
    }
    static void TearDownTestSuite() {
        delete xServer;
        xServer = nullptr;
    }

    std::unique_ptr<OrbProcess> start(const std::string& executable, const std::string& socketPath) {
        const std::string log = directory.directory() + "/orb-" + std::to_string(++started) + ".log";
        return std::make_unique<OrbProcess>(executable, socketPath, log);
    }
    std::unique_ptr<OrbProcess> startProduction() { return start(ORB_EXE_PRODUCTION, directory.path()); }

    // Waits for the orb to listen, then connects a host and reads its ready line.
    std::unique_ptr<TestClient> connectHost(const OrbProcess& orb) {
        if (!orb.waitForLogLine(logLine("app", "info", "IPC server connected to OrbController"))) return nullptr;
        auto client = std::make_unique<TestClient>(orb.socketPath());
        if (!client->connected()) return nullptr;
        return client;
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Geometry&) const = default;
    };
    // The orb's visible window, found by its process id.
    static std::optional<Geometry> windowOf(const OrbProcess& orb) {
        auto found = xServer->run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(orb.pid())});
        std::istringstream ids(found.output);
        std::string id;
        if (found.status != 0 || !(ids >> id)) return std::nullopt;
        auto shell = xServer->run({"xdotool", "getwindowgeometry", "--shell", id});
        std::map<std::string, int> values;
        std::istringstream lines(shell.output);
        std::string line;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        }
        return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }
    static std::optional<Geometry> waitForWindow(const OrbProcess& orb,
                                                 const std::function<bool(const Geometry&)>& condition) {
        std::optional<Geometry> last;
        test::X11TestServer::waitFor([&] {
            last = windowOf(orb);
            return last && condition(*last);
        }, kPatience);
        return last;
    }

    // Reads lines until one is a JSON object for which `match` holds.
    static std::optional<nlohmann::json> readUntil(TestClient& client,
                                                   const std::function<bool(const nlohmann::json&)>& match) {
        for (;;) {
            auto line = client.readLine(kPatience);
            if (!line) return std::nullopt;
            auto json = nlohmann::json::parse(*line, nullptr, false);
            if (!json.is_discarded() && match(json)) return json;
        }
    }
    static std::function<bool(const nlohmann::json&)> event(const std::string& name) {
        return [name](const nlohmann::json& j) { return j.value("type", "") == "log" && j.value("message", "") == name; };
    }
    // A line from a host whose event (a failed decode) reaches every client;
    // it is written after everything the orb had queued for them when it came.
    static bool sendMarker(TestClient& sender) {
        return sender.send(R"({"type":"state_update","state":"sideways"})" "\n");
    }
    // The ready lines `client` gets up to the next marker's event.
    static std::optional<int> readyLinesUntilMarker(TestClient& client) {
        int ready = 0;
        if (!readUntil(client, [&](const nlohmann::json& j) {
                if (j == nlohmann::json{{"type", "ready"}}) ++ready;
                return j.value("message", "") == "orb.ipc.state_update_parse_failed";
            }))
            return std::nullopt;
        return ready;
    }

    TempSocketPath directory;  // the socket and the logs
    int started = 0;
};

// The greeting.

TEST_F(OrbEndToEnd, EachNewClientGetsOneReadyLine) {
    auto orb = startProduction();
    auto first = connectHost(*orb);
    ASSERT_TRUE(first);
    int firstReady = 0;
    ASSERT_TRUE(readUntil(*first, [&](const nlohmann::json& j) {
        if (j == nlohmann::json{{"type", "ready"}}) ++firstReady;
        return j.value("message", "") == "orb.ipc.ready_sent";
    }));
    auto connected = orb->waitForLogContaining("info: orb.ipc.connected socket=");
    ASSERT_TRUE(connected);
    EXPECT_TRUE(orb->waitForLogLine(logLine("ipc", "info", "orb.ipc.ready_sent ")));
    const std::string fd = connected->substr(connected->rfind('=') + 1);
    ASSERT_TRUE(sendMarker(*first));
    const auto laterReady = readyLinesUntilMarker(*first);
    ASSERT_TRUE(laterReady);
    EXPECT_EQ(firstReady + *laterReady, 1);
    EXPECT_TRUE(orb->hasLogLine(logLine("ipc", "info", "Tauri connected to orb (socket: " + fd + ")")));

    // No order is promised between the ready line and the events of the
    // greeting: the second client gets exactly one ready line among them.
    TestClient second(orb->socketPath());
    ASSERT_TRUE(second.connected());
    int secondReady = 0;
    ASSERT_TRUE(readUntil(second, [&](const nlohmann::json& j) {
        if (j == nlohmann::json{{"type", "ready"}}) ++secondReady;
        return j.value("message", "") == "orb.ipc.ready_sent";
    }));
    ASSERT_TRUE(sendMarker(second));
    const auto secondLaterReady = readyLinesUntilMarker(second);
    ASSERT_TRUE(secondLaterReady);
    EXPECT_EQ(secondReady + *secondLaterReady, 1);
    // The first client hears of the second only through the events: up to the
    // marker the second sent after its greeting, it got no ready line.
    EXPECT_EQ(readyLinesUntilMarker(*first), 0);
}

// State updates and errors.

TEST_F(OrbEndToEnd, StateUpdateResizesTheWindowAtTheRightEdge) {
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    auto crescent = waitForWindow(*orb, [](const Geometry& g) { return g.width == 64; });
    ASSERT_TRUE(crescent);
    EXPECT_EQ(crescent->height, 128);
    EXPECT_EQ(crescent->x + crescent->width, kScreenWidth);
    EXPECT_EQ(crescent->y, (kScreenHeight - 128) / 2);

    ASSERT_TRUE(host->send(R"({"type":"state_update","state":"panelNobodyCapturing","title":"Nobody is capturing"})" "\n"));
    auto received = readUntil(*host, event("orb.ipc.state_update_received"));
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["context"]["to_state"], "panelNobodyCapturing");
    auto transition = readUntil(*host, event("orb.state.transition"));
    ASSERT_TRUE(transition);
    EXPECT_EQ((*transition)["context"]["from_state"], "crescentIdle");
    EXPECT_EQ((*transition)["context"]["to_state"], "panelNobodyCapturing");
    EXPECT_EQ((*transition)["context"]["trigger"], "ipc");

    auto panel = waitForWindow(*orb, [](const Geometry& g) { return g.width == 376; });
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->height, 128);
    EXPECT_EQ(panel->x + panel->width, kScreenWidth);  // the right edge stays
    EXPECT_EQ(panel->y, crescent->y);

    // A state that names no orb state changes nothing.
    ASSERT_TRUE(host->send(R"({"type":"state_update","state":"sideways"})" "\n"));
    auto failed = readUntil(*host, event("orb.ipc.state_update_parse_failed"));
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["level"], "warn");
    EXPECT_TRUE(orb->waitForLogLine(logLine("ipc", "error", "Failed to parse state_update: <private>")));
    EXPECT_EQ(windowOf(*orb), panel);
}

TEST_F(OrbEndToEnd, ErrorNoticeWithShake) {
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->send(R"({"type":"error","shake":true,"message":"Capture failed"})" "\n"));
    auto received = readUntil(*host, event("orb.ipc.error_received"));
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["context"]["shake"], "true");
    EXPECT_TRUE(orb->waitForLogLine(logLine("ipc", "debug", "Triggering shake animation")));
    EXPECT_TRUE(orb->waitForLogLine(logLine("ipc", "error", "Orb error received: <private>")));
    // Without "shake" the notice does not decode.
    ASSERT_TRUE(host->send(R"({"type":"error","message":"x"})" "\n"));
    EXPECT_TRUE(readUntil(*host, event("orb.ipc.error_parse_failed")));
    EXPECT_TRUE(orb->waitForLogLine(logLine("ipc", "error", "Failed to parse error message: <private>")));
}

// The host watch.

TEST_F(OrbEndToEnd, QuitsSoonAfterTheRegisteredHostExits) {
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    const pid_t hostProcess = ::fork();
    if (hostProcess == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(hostProcess, 0);
    const std::string line = "PID:" + std::to_string(hostProcess);
    ASSERT_TRUE(host->send(line + "\n"));
    EXPECT_TRUE(orb->waitForLogLine(logLine("ipc", "error", "Unknown message type in: " + line)));
    // Alive while the host lives, across at least one probe.
    EXPECT_FALSE(orb->waitForExit(std::chrono::milliseconds(3500)));
    ::kill(hostProcess, SIGKILL);
    int status = 0;
    ::waitpid(hostProcess, &status, 0);
    const auto exited = orb->waitForExit();
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, 0);
    EXPECT_TRUE(orb->hasLogLine(logLine("app", "info", "Application terminating")));
}

// Ending the orb.

TEST_F(OrbEndToEnd, TerminateSigtermAndSigintEndTheOrbCleanly) {
    enum class How { terminateMessage, sigterm, sigint };
    for (How how : {How::terminateMessage, How::sigterm, How::sigint}) {
        SCOPED_TRACE(static_cast<int>(how));
        auto orb = startProduction();
        auto host = connectHost(*orb);
        ASSERT_TRUE(host);
        switch (how) {
            case How::terminateMessage:
                ASSERT_TRUE(host->send(R"({"type":"terminate"})" "\n"));
                break;
            case How::sigterm: orb->signal(SIGTERM); break;
            case How::sigint: orb->signal(SIGINT); break;
        }
        const auto exited = orb->waitForExit();
        ASSERT_TRUE(exited);
        EXPECT_EQ(*exited, 0);
        EXPECT_TRUE(orb->hasLogLine(logLine("app", "info", "Application terminating")));
        if (how == How::terminateMessage) {
            EXPECT_TRUE(orb->hasLogLine(logLine("app", "info", "Received terminate command")));
            EXPECT_TRUE(orb->hasLogLine(logLine("ipc", "info", "orb.ipc.terminate_received ")));
        }
        // The host sees its connection end.
        EXPECT_TRUE(host->waitForClose());
    }
}

// Ending the orb while a backlog of updates is still arriving: the end does
// not wait for the backlog. The host reads on a thread of its own, as a host
// does, so that nothing waits for it.
class OrbEndToEndBacklog : public OrbEndToEnd {};

TEST_F(OrbEndToEndBacklog, TerminateOnAnotherConnectionSigtermAndSigintEndTheOrbDuringABurst) {
    enum class How { terminateMessage, sigterm, sigint };
    static const char* const states[] = {"crescentIdle", "expandedReady", "panelNobodyCapturing"};
    std::string burst;
    for (int i = 0; i < 20000; ++i)
        burst += std::string(R"({"type":"state_update","state":")") + states[i % 3] +
                 R"(","title":"Nobody","meetingId":"m-)" + std::to_string(i) + "\"}\n";
    for (How how : {How::terminateMessage, How::sigterm, How::sigint}) {
        SCOPED_TRACE(static_cast<int>(how));
        auto orb = startProduction();
        auto host = connectHost(*orb);
        ASSERT_TRUE(host);
        std::thread writer([&] { host->send(burst); });
        std::atomic<bool> closed{false};
        std::thread reader([&] { closed = host->waitForClose(); });
        // The backlog is being worked through.
        ASSERT_TRUE(orb->waitForLogContaining("orb.ipc.state_update_received meeting_id=m-1 "));
        std::unique_ptr<TestClient> other;
        switch (how) {
            case How::terminateMessage:
                other = std::make_unique<TestClient>(orb->socketPath());
                ASSERT_TRUE(other->connected());
                ASSERT_TRUE(other->send(R"({"type":"terminate"})" "\n"));
                break;
            case How::sigterm: orb->signal(SIGTERM); break;
            case How::sigint: orb->signal(SIGINT); break;
        }
        const auto exited = orb->waitForExit();
        reader.join();
        writer.join();
        ASSERT_TRUE(exited);
        EXPECT_EQ(*exited, 0);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(orb->hasLogLine(logLine("app", "info", "Application terminating")));
        if (how == How::terminateMessage) {
            EXPECT_TRUE(orb->hasLogLine(logLine("app", "info", "Received terminate command")));
        }
    }
}

// A flood of updates in one write: the orb reads no faster than its output
// is taken, so a host that reads at a steady pace keeps its connection and
// gets everything, and the orb's memory stays bounded.
class OrbEndToEndFlood : public OrbEndToEnd {
protected:
    // Far more than any queue holds: each update brings a host about 280 bytes
    // of events. A sanitizer's orb is several times slower and larger: fewer
    // updates (still several times the output bound) and a looser bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int kFlood = 40'000;
    static constexpr int kShortFlood = 20'000;
    static constexpr std::size_t kMemoryBound = std::size_t{800} << 20;
#else
    static constexpr int kFlood = 200'000;
    static constexpr int kShortFlood = 60'000;
    static constexpr std::size_t kMemoryBound = std::size_t{100} << 20;
#endif

    static std::string burst(int n) {
        static const char* const states[] = {"crescentIdle", "expandedReady", "panelNobodyCapturing"};
        std::string out;
        for (int i = 0; i < n; ++i)
            out += std::string(R"({"type":"state_update","state":")") + states[i % 3] +
                   R"(","title":"Nobody is capturing","meetingId":"m-)" + std::to_string(i) + "\"}\n";
        return out;
    }
    static std::string barrier() { return R"({"type":"pid","pid":)" + std::to_string(::getpid()) + "}\n"; }

    // What one client got: the meeting ids of its "orb.ipc.state_update_received"
    // events in the order they came, whether the barrier was answered after
    // them, and whether the orb closed the connection.
    struct Received {
        std::vector<int> updates;
        bool answered = false;
        bool closed = false;
        std::size_t largestResident = 0;  // the orb's, while this client read
    };

    // Reads 64 KiB every 20 ms (a pace, not a measurement) until the barrier
    // is answered, the connection ends or `give up` holds; samples the orb's
    // resident memory on the way.
    static Received readPaced(int fd, const OrbProcess& orb, const std::function<bool()>& giveUp) {
        Received got;
        std::string pending;
        std::vector<char> chunk(64 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + 10 * kPatience;
        while (!got.answered && !giveUp() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                got.closed = true;
                break;
            }
            if (n > 0) pending.append(chunk.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
                const auto json = nlohmann::json::parse(pending.substr(start, lf - start), nullptr, false);
                const std::string message = json.is_object() ? json.value("message", "") : "";
                if (message == "orb.ipc.state_update_received") {
                    const std::string id = json["context"].value("meeting_id", "");
                    got.updates.push_back(id.starts_with("m-") ? std::stoi(id.substr(2)) : -1);
                } else if (message == "orb.ipc.tauri_pid_registered") {
                    got.answered = true;
                }
            }
            pending.erase(0, start);
            got.largestResident = std::max(got.largestResident, orb.residentBytes().value_or(0));
            ::testing::Test::RecordProperty("largest_resident_bytes", std::to_string(got.largestResident));
            std::this_thread::sleep_for(20ms);
        }
        return got;
    }

    // `host` sends `updates` updates and the barrier in one write while it
    // reads at its pace; it keeps its connection and gets every update, in order.
    static Received floodWhileReading(TestClient& host, const OrbProcess& orb, int updates) {
        const std::string bytes = burst(updates) + barrier();
        std::atomic<bool> sent{false};
        std::thread writer([&] { sent = host.send(bytes); });
        Received got = readPaced(host.fd(), orb, [] { return false; });
        writer.join();
        EXPECT_TRUE(sent);
        EXPECT_FALSE(got.closed);
        EXPECT_TRUE(got.answered);
        EXPECT_TRUE(inOrderFromZero(got.updates, static_cast<std::size_t>(updates)));
        return got;
    }

    // 0, 1, 2, ... `count` - 1: every update, once and in order.
    static ::testing::AssertionResult inOrderFromZero(const std::vector<int>& updates, std::size_t count) {
        if (updates.size() != count)
            return ::testing::AssertionFailure() << updates.size() << " updates, not " << count;
        for (std::size_t i = 0; i < updates.size(); ++i)
            if (updates[i] != static_cast<int>(i))
                return ::testing::AssertionFailure() << "update " << i << " is m-" << updates[i];
        return ::testing::AssertionSuccess();
    }
    static std::string stallLine(const std::string& fd) { return "Client " + fd + " took no output for 3 s ("; }
    // The descriptor the orb gave its `n`-th client (from 1); empty until it has connected.
    static std::string clientFd(const OrbProcess& orb, int n) {
        for (const auto& line : orb.logLines())
            if (line.find("info: orb.ipc.connected socket=") != std::string::npos && --n == 0)
                return line.substr(line.rfind('=') + 1);
        return "";
    }
};

TEST_F(OrbEndToEndFlood, AHostThatReadsAtASteadyPaceKeepsItsConnectionAndGetsEveryLine) {
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    const Received got = floodWhileReading(*host, *orb, kFlood);
    EXPECT_LT(got.largestResident, kMemoryBound);
    EXPECT_FALSE(orb->waitForLogContaining("disconnecting", 0ms));
}

TEST_F(OrbEndToEndFlood, AHostThatNeverReadsIsRemovedAfterTheStallTimeOutAndAReaderGetsItsLinesAllAlong) {
    auto orb = startProduction();
    auto reader = connectHost(*orb);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(orb->waitForLogContaining("info: orb.ipc.connected socket="));
    auto flooder = std::make_unique<TestClient>(orb->socketPath());
    ASSERT_TRUE(flooder->connected());
    ASSERT_TRUE(test::X11TestServer::waitFor([&] { return !clientFd(*orb, 2).empty(); }, kPatience));
    const std::string flooderFd = clientFd(*orb, 2);
    // The flooder's write fails once the orb has closed its connection.
    const std::string bytes = burst(kFlood);
    std::atomic<bool> flooding{true};
    std::atomic<bool> sent{true};
    std::thread writer([&] {
        sent = flooder->send(bytes);
        flooding = false;
    });
    const Received during = readPaced(reader->fd(), *orb, [&] { return !flooding.load(); });
    writer.join();
    EXPECT_FALSE(sent) << "the flooder kept its connection";
    EXPECT_TRUE(orb->waitForLogContaining("error: " + stallLine(flooderFd)));
    EXPECT_LT(during.largestResident, kMemoryBound);
    EXPECT_FALSE(during.closed);
    // The reader goes on, and has had every update the orb took in, in order.
    ASSERT_TRUE(reader->send(barrier()));
    Received after = readPaced(reader->fd(), *orb, [] { return false; });
    EXPECT_TRUE(after.answered);
    EXPECT_FALSE(after.closed);
    std::vector<int> all = during.updates;
    all.insert(all.end(), after.updates.begin(), after.updates.end());
    EXPECT_GT(during.updates.size(), 0u);
    EXPECT_LT(all.size(), static_cast<std::size_t>(kFlood));
    EXPECT_TRUE(inOrderFromZero(all, all.size()));
}

TEST_F(OrbEndToEndFlood, AClientThatReadsNothingIsRemovedAndTheFloodingHostKeepsItsConnection) {
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    ASSERT_TRUE(orb->waitForLogContaining("info: orb.ipc.connected socket="));
    auto silent = std::make_unique<TestClient>(orb->socketPath());
    ASSERT_TRUE(silent->connected());
    ASSERT_TRUE(test::X11TestServer::waitFor([&] { return !clientFd(*orb, 2).empty(); }, kPatience));
    const std::string silentFd = clientFd(*orb, 2);
    floodWhileReading(*host, *orb, kShortFlood);
    EXPECT_TRUE(orb->waitForLogContaining("error: " + stallLine(silentFd)));
    EXPECT_TRUE(silent->waitForClose());
}

TEST_F(OrbEndToEndFlood, SigtermWhileReadingWaitsEndsTheOrbAtOnce) {
    // A host that reads nothing holds the reading up for as long as the stall
    // time-out, made long here so that the pause is certain, whatever the pace.
    ::setenv("ORB_TEST_SEND_TIMEOUT", "600", 1);
    auto orb = startProduction();
    ::unsetenv("ORB_TEST_SEND_TIMEOUT");
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    const std::string bytes = burst(kFlood);
    std::thread writer([&] { host->send(bytes); });  // fails once the orb has gone
    // Some 15,000 updates in (a sanitizer's orb takes its time over them).
    const bool paused = orb->waitForLogContaining("debug: Reading paused: client ", 4 * kPatience).has_value();
    orb->signal(SIGTERM);
    // A bound on correctness, not a speed figure: the end does not wait for the
    // output to drain. A sanitizer's exit checks the whole heap first.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const auto bound = 5s;
#else
    const auto bound = 1s;
#endif
    const auto exited = orb->waitForExit(bound);
    if (!exited) orb->signal(SIGKILL);
    orb->waitForExit();
    writer.join();
    EXPECT_TRUE(paused);
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, 0);
    EXPECT_TRUE(orb->hasLogLine(logLine("app", "info", "Application terminating")));
}

// A slow client holds up only its own input for long, and no client, nor any
// number of them, can exhaust the orb.
class OrbEndToEndFlow : public OrbEndToEndFlood {
protected:
    using Clock = std::chrono::steady_clock;

    // Runs `work` on a thread; on destruction runs `stop` (which must make the
    // work return), then joins it.
    class Background {
    public:
        Background(std::function<void()> work, std::function<void()> stop) : stop_(std::move(stop)) {
            thread_ = std::thread(std::move(work));
        }
        ~Background() {
            if (stop_) stop_();
            thread_.join();
        }
        Background(const Background&) = delete;
        Background& operator=(const Background&) = delete;

    private:
        std::function<void()> stop_;
        std::thread thread_;
    };

    // Takes up to `bytes` out of its socket every `period` (a client's pace, not
    // a measurement) until destroyed or the connection ends.
    class PacedReader {
    public:
        PacedReader(int fd, std::size_t bytes, std::chrono::milliseconds period) {
            thread_ = std::thread([this, fd, bytes, period] {
                std::vector<char> buffer(bytes);
                while (!stop_) {
                    for (std::size_t taken = 0; taken < bytes;) {
                        const ssize_t n = ::recv(fd, buffer.data(), bytes - taken, MSG_DONTWAIT);
                        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                            closed_ = true;
                            return;
                        }
                        if (n < 0) break;
                        taken += static_cast<std::size_t>(n);
                    }
                    const auto next = Clock::now() + period;
                    while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(10ms);
                }
            });
        }
        ~PacedReader() {
            stop_ = true;
            thread_.join();
        }
        bool closed() const { return closed_; }

    private:
        std::atomic<bool> stop_{false};
        std::atomic<bool> closed_{false};
        std::thread thread_;
    };

    // Connects and closes again, `perSecond` times a second (0: as fast as it
    // can), until destroyed.
    class Churn {
    public:
        Churn(std::string path, int perSecond) {
            thread_ = std::thread([this, path = std::move(path), perSecond] {
                const auto start = Clock::now();
                for (long i = 0; !stop_; ++i) {
                    TestClient client(path);
                    client.close();
                    ++connections_;
                    if (perSecond > 0) std::this_thread::sleep_until(start + i * 1'000'000us / perSecond);
                }
            });
        }
        ~Churn() {
            stop_ = true;
            thread_.join();
        }
        long connections() const { return connections_; }

    private:
        std::atomic<bool> stop_{false};
        std::atomic<long> connections_{0};
        std::thread thread_;
    };

    static std::string update(const std::string& meetingId) {
        return R"({"type":"state_update","state":"expandedReady","title":"Other host","meetingId":")" + meetingId +
               "\"}\n";
    }
    // Reads until the event of the update `meetingId` has come; false at `deadline` or on close.
    static bool readUntilUpdate(TestClient& client, const std::string& meetingId, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            auto line = client.readLine(left);
            if (!line) return false;
            if (line->find(meetingId) == std::string::npos) continue;
            const auto json = nlohmann::json::parse(*line, nullptr, false);
            if (json.is_object() && json.value("message", "") == "orb.ipc.state_update_received" &&
                json["context"].value("meeting_id", "") == meetingId)
                return true;
        }
    }
    static std::size_t countContaining(const OrbProcess& orb, const std::string& part) {
        std::size_t n = 0;
        for (const auto& line : orb.logLines())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    // The orb at rest (some 40 MB) and the 32 MiB bound on all clients' unsent output.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::size_t kFloodersMemoryBound = kMemoryBound;
#else
    static constexpr std::size_t kFloodersMemoryBound = std::size_t{72} << 20;
#endif

    // The behaviour's own bound is the wait bound (5 s) and one drain; this
    // leaves room for a busy machine and a sanitizer's orb.
    static constexpr auto kServedWithin = 15s;
};

TEST_F(OrbEndToEndFlow, AnotherHostIsServedAndItsTerminateActsWithinTheWaitBoundWhateverTheSlowReadersPace) {
    struct Row {
        const char* name;
        std::size_t bytes;
        std::chrono::milliseconds period;
        int churnPerSecond;
    };
    const Row rows[] = {
        {"16 KiB every 2 s", 16 * 1024, 2000ms, 0},
        {"200,000 bytes every 2.8 s", 200'000, 2800ms, 0},
        {"64 KiB every 0.5 s", 64 * 1024, 500ms, 0},
        {"200,000 bytes every 2.8 s, while a third client connects and closes 800 times a second", 200'000,
         2800ms, 800},
    };
    enum class Probe { update, terminate };
    for (const Row& row : rows) {
        for (Probe probe : {Probe::update, Probe::terminate}) {
            SCOPED_TRACE(std::string(row.name) + (probe == Probe::update ? ": update" : ": terminate"));
            auto orb = startProduction();
            auto slow = connectHost(*orb);
            ASSERT_TRUE(slow);
            ASSERT_TRUE(test::X11TestServer::waitFor([&] { return !clientFd(*orb, 1).empty(); }, kPatience));
            const std::string slowFd = clientFd(*orb, 1);
            const std::string bytes = burst(100'000);
            // Its write fails once the orb has closed the connection, or gone.
            Background writer([&] { slow->send(bytes); }, [&] { orb->signal(SIGKILL); });
            PacedReader reader(slow->fd(), row.bytes, row.period);
            ASSERT_TRUE(orb->waitForLogContaining("debug: Reading paused: client " + slowFd + " ", 4 * kPatience));
            std::optional<Churn> churn;
            if (row.churnPerSecond > 0) churn.emplace(orb->socketPath(), row.churnPerSecond);

            TestClient other(orb->socketPath());
            ASSERT_TRUE(other.connected());
            const auto start = Clock::now();
            if (probe == Probe::update) {
                ASSERT_TRUE(other.send(update("b-1")));
                EXPECT_TRUE(readUntilUpdate(other, "b-1", start + 4 * kServedWithin));
            } else {
                // A host that reads what comes, as hosts do.
                PacedReader keepingUp(other.fd(), 1 << 20, 10ms);
                ASSERT_TRUE(other.send(R"({"type":"terminate"})" "\n"));
                const bool exited = orb->waitForExit(4 * kServedWithin).has_value();
                EXPECT_TRUE(exited);
                if (!exited)
                    for (const auto& line : orb->logLines())
                        if (line.find("error") != std::string::npos || line.find("erminat") != std::string::npos ||
                            line.find("Unsent") != std::string::npos)
                            ADD_FAILURE() << line;
            }
            const auto waited = Clock::now() - start;
            RecordProperty(std::string("waited_s_") + std::to_string(&row - rows) +
                               (probe == Probe::update ? "_update" : "_terminate"),
                           std::to_string(seconds(waited)));
            EXPECT_LT(waited, kServedWithin) << seconds(waited) << " s";
            if (probe == Probe::update) {
                // The slow reader was the one removed, and it was named.
                const auto removal = orb->waitForLogContaining("error: Client " + slowFd + " ", 0ms);
                EXPECT_TRUE(removal);
                RecordProperty("removal_" + std::to_string(&row - rows), removal.value_or(""));
                EXPECT_FALSE(orb->hasExited());
            }
            churn.reset();
        }
    }
}

TEST_F(OrbEndToEndFlow, AHostAloneThatReadsSixtyFourKiBASecondKeepsItsConnectionAndGetsEveryUpdate) {
    // About 1.3 MB of events: some 20 s at this pace, most of it waiting in the orb.
    constexpr int kUpdates = 4'500;
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    const std::string bytes = burst(kUpdates) + barrier();
    Background writer([&] { host->send(bytes); }, [&] { orb->signal(SIGKILL); });
    Received got;
    std::string pending;
    std::vector<char> chunk(64 * 1024);
    const auto deadline = Clock::now() + 10 * kPatience;
    while (!got.answered && !got.closed && Clock::now() < deadline) {
        for (std::size_t taken = 0; taken < chunk.size();) {
            const ssize_t n = ::recv(host->fd(), chunk.data(), chunk.size() - taken, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                got.closed = true;
                break;
            }
            if (n < 0) break;
            taken += static_cast<std::size_t>(n);
            pending.append(chunk.data(), static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
            const auto json = nlohmann::json::parse(pending.substr(start, lf - start), nullptr, false);
            const std::string message = json.is_object() ? json.value("message", "") : "";
            if (message == "orb.ipc.state_update_received") {
                const std::string id = json["context"].value("meeting_id", "");
                got.updates.push_back(id.starts_with("m-") ? std::stoi(id.substr(2)) : -1);
            } else if (message == "orb.ipc.tauri_pid_registered") {
                got.answered = true;
            }
        }
        pending.erase(0, start);
        if (!got.answered) std::this_thread::sleep_for(1s);
    }
    EXPECT_FALSE(got.closed);
    EXPECT_TRUE(got.answered);
    EXPECT_TRUE(inOrderFromZero(got.updates, kUpdates));
    EXPECT_FALSE(orb->waitForLogContaining("disconnecting", 0ms));
}

TEST_F(OrbEndToEndFlow, ClientsThatHangUpDuringAPauseAreFreedAtOnce) {
    // A host that reads nothing holds the pause (the stall time-out made long).
    ::setenv("ORB_TEST_SEND_TIMEOUT", "600", 1);
    auto orb = startProduction();
    ::unsetenv("ORB_TEST_SEND_TIMEOUT");
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    const std::string bytes = burst(kFlood);
    Background writer([&] { host->send(bytes); }, [&] { orb->signal(SIGKILL); });
    ASSERT_TRUE(orb->waitForLogContaining("debug: Reading paused: client ", 4 * kPatience));
    const std::size_t threads = orb->threadCount();
    const std::size_t descriptors = orb->descriptorCount();
    for (int i = 0; i < 500; ++i) {
        TestClient client(orb->socketPath());
        client.send(update("h-" + std::to_string(i)));
    }
    const auto start = Clock::now();
    // Near the baseline: a few threads or descriptors may be on their way out.
    const bool freed = test::X11TestServer::waitFor(
        [&] { return orb->threadCount() <= threads + 4 && orb->descriptorCount() <= descriptors + 4; }, kPatience);
    RecordProperty("freed_after_s", std::to_string(seconds(Clock::now() - start)));
    EXPECT_TRUE(freed) << orb->threadCount() << " threads (" << threads << " before), " << orb->descriptorCount()
                       << " descriptors (" << descriptors << " before)";
    // Within the behaviour's own bound of 2 s, with room for a busy machine.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(orb->waitForLogContaining("disconnecting", 0ms)) << "the host held the pause all along";
}

TEST_F(OrbEndToEndFlow, AfterConnectionChurnAHostIsServedAtOnceAndNoDescriptorRunsOut) {
    auto orb = startProduction();
    ASSERT_TRUE(connectHost(*orb));
    std::size_t largestResident = 0;
    {
        // More clients than the orb takes at once, held open, and two that come and go without end.
        std::vector<std::unique_ptr<TestClient>> held;
        for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<TestClient>(orb->socketPath()));
        std::optional<Churn> churn[2];
        for (auto& c : churn) c.emplace(orb->socketPath(), 0);
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            largestResident = std::max(largestResident, orb->residentBytes().value_or(0));
            std::this_thread::sleep_for(100ms);
        }
        long connections = 0;
        for (auto& c : churn) {
            connections += c->connections();
            c.reset();
        }
        RecordProperty("churn_connections", std::to_string(connections));
    }
    const auto start = Clock::now();
    TestClient host(orb->socketPath());
    ASSERT_TRUE(host.connected());
    const auto ready = host.readLine(kPatience);
    const auto waited = Clock::now() - start;
    RecordProperty("ready_after_s", std::to_string(seconds(waited)));
    RecordProperty("largest_resident_bytes", std::to_string(largestResident));
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, R"({"type":"ready"})");
    // Within the behaviour's own bound of 1 s, with room for a busy machine.
    EXPECT_LT(waited, 5s) << seconds(waited) << " s";
    ASSERT_TRUE(host.send(update("after-churn")));
    EXPECT_TRUE(readUntilUpdate(host, "after-churn", Clock::now() + kPatience));
    EXPECT_EQ(countContaining(*orb, "Accept failed"), 0u);
    // Refused, and said so at most once a second (10 s, and a second's slack either side).
    const std::size_t refusals = countContaining(*orb, "error: Client refused: ");
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 12u);
    EXPECT_LT(largestResident, kMemoryBound);
}

TEST_F(OrbEndToEndFlow, ClientsThatFloodAndNeverReadAreRemovedWithinTheMemoryBound) {
    // Twenty, and more than the orb takes at once.
    for (const int flooderCount : {20, 40}) {
        SCOPED_TRACE(std::to_string(flooderCount) + " flooders");
        auto orb = startProduction();
        ASSERT_TRUE(connectHost(*orb));
        const std::string bytes = burst(kFlood / 10);
        std::vector<std::unique_ptr<TestClient>> flooders;
        std::atomic<int> ended{0};
        for (int i = 0; i < flooderCount; ++i) flooders.push_back(std::make_unique<TestClient>(orb->socketPath()));
        {
            std::vector<std::unique_ptr<Background>> writers;
            for (auto& f : flooders) {
                TestClient* client = f.get();
                // Each write fails once the orb has closed that connection (or refused it).
                writers.push_back(std::make_unique<Background>(
                    [&, client] {
                        client->send(bytes);
                        ++ended;
                    },
                    [&] {
                        if (ended < flooderCount) orb->signal(SIGKILL);
                    }));
            }
            std::size_t largestResident = 0;
            const auto deadline = Clock::now() + 4 * kPatience;
            while (ended < flooderCount && Clock::now() < deadline) {
                largestResident = std::max(largestResident, orb->residentBytes().value_or(0));
                std::this_thread::sleep_for(20ms);
            }
            RecordProperty("largest_resident_bytes_" + std::to_string(flooderCount), std::to_string(largestResident));
            EXPECT_EQ(ended, flooderCount) << "a flooder kept its connection";
            EXPECT_LT(largestResident, kFloodersMemoryBound);
            EXPECT_FALSE(orb->hasExited());
        }
    }
}

// The single-instance rule between real processes on the private bus.

TEST_F(OrbEndToEnd, SecondOrbOfOneEnvironmentQuitsWithoutWindowOrSocket) {
    auto first = startProduction();
    ASSERT_TRUE(connectHost(*first));
    const std::string secondSocket = directory.directory() + "/second.sock";
    auto second = start(ORB_EXE_PRODUCTION, secondSocket);
    const auto exited = second->waitForExit();
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, 0);
    EXPECT_TRUE(second->hasLogLine(logLine("app", "info", "Found running orb (production), we are production")));
    EXPECT_TRUE(second->hasLogLine(
        logLine("app", "error", "Equal or lower priority (production <= production). Exiting.")));
    EXPECT_FALSE(second->hasLogLine(logLine("app", "info", "Orb window created and shown")));
    EXPECT_FALSE(std::filesystem::exists(secondSocket));
    EXPECT_FALSE(first->hasExited());
    EXPECT_TRUE(windowOf(*first));
}

TEST_F(OrbEndToEnd, ProductionOrbEndsARunningBetaOrb) {
    auto beta = start(ORB_EXE_BETA, directory.directory() + "/beta.sock");
    ASSERT_TRUE(connectHost(*beta));
    auto production = startProduction();
    ASSERT_TRUE(connectHost(*production));
    EXPECT_TRUE(production->hasLogLine(logLine("app", "info", "Found running orb (beta), we are production")));
    EXPECT_TRUE(production->hasLogLine(logLine("app", "info", "Higher priority - terminating beta orb")));
    const auto exited = beta->waitForExit();
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, 0);
    EXPECT_TRUE(beta->hasLogLine(logLine("app", "info", "Application terminating")));

    // And a beta orb started now quits.
    auto lateBeta = start(ORB_EXE_BETA, directory.directory() + "/late.sock");
    ASSERT_TRUE(lateBeta->waitForExit());
    EXPECT_TRUE(lateBeta->hasLogLine(logLine("app", "error", "Equal or lower priority (beta <= production). Exiting.")));
}

// A real click.

TEST_F(OrbEndToEnd, ClickOnThePrimaryButtonSendsTheAction) {
    auto orb = startProduction();
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->send(R"({"type":"state_update","state":"expandedReady"})" "\n"));
    ASSERT_TRUE(readUntil(*host, event("orb.state.transition")));
    auto window = waitForWindow(*orb, [](const Geometry& g) { return g.width == 64; });
    ASSERT_TRUE(window);
    // Let the expansion settle before clicking its centre, where the primary button is.
    ASSERT_TRUE(orb->waitForLogContaining("orb.ipc.state_update_received"));
    const std::string x = std::to_string(window->x + window->width / 2);
    const std::string y = std::to_string(window->y + window->height / 2);
    // The button has the pointer once it asks for its tooltip. While the expanded
    // orb still slides in, the button may arrive under a pointer that no longer
    // moves: move it off and on again, as a user would.
    const std::string away = std::to_string(window->x - 100);
    bool hovering = false;
    const auto deadline = std::chrono::steady_clock::now() + 3 * kPatience;
    while (!hovering && std::chrono::steady_clock::now() < deadline) {
        xServer->run({"xdotool", "mousemove", away, y});
        xServer->run({"xdotool", "mousemove", x, y});
        hovering = orb->waitForLogContaining("OrbTooltip: init complete", std::chrono::milliseconds(500)).has_value();
    }
    ASSERT_TRUE(hovering);
    xServer->run({"xdotool", "click", "1"});
    auto click = readUntil(*host, event("orb.click.primary"));
    ASSERT_TRUE(click);
    EXPECT_EQ((*click)["context"]["state"], "expandedReady");
    auto action = readUntil(*host, [](const nlohmann::json& j) { return j.value("type", "") == "action"; });
    ASSERT_TRUE(action);
    EXPECT_EQ((*action)["type"], "action");
    EXPECT_EQ((*action)["action"], "capture_instant_meeting");
}

// What a screen reader sees, read through AT-SPI itself on the test's bus.

TEST_F(OrbEndToEnd, ButtonsReachTheAccessibilityBus) {
    const pid_t launcher = ::fork();
    if (launcher == 0) {
        ::execl(ORB_ATSPI_BUS_LAUNCHER, ORB_ATSPI_BUS_LAUNCHER, "--launch-immediately", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(launcher, 0);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    auto orb = startProduction();
    ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    auto host = connectHost(*orb);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->send(R"({"type":"state_update","state":"expandedReady"})" "\n"));
    ASSERT_TRUE(readUntil(*host, event("orb.state.transition")));

    const auto tree = xServer->run({"/usr/bin/python3", ORB_ATSPI_TREE_SCRIPT, "tarvel-orb"});
    ::kill(launcher, SIGTERM);
    int status = 0;
    ::waitpid(launcher, &status, 0);
    EXPECT_EQ(tree.status, 0) << tree.output;
    // The primary button: its label is its tooltip text, its hint says what it does.
    EXPECT_NE(tree.output.find("push button|Meet right now|Starts capturing audio for a meeting"), std::string::npos)
        << tree.output;
}

}  // namespace
}  // namespace orb::e2e

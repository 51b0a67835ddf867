/*
 * Tests AppDelegate against fakes for the application, the running applications and the window
 * host, with a manual main-thread scheduler and a real Unix socket server at a temporary path. The
 * fixture builds the delegate in makeDelegate and launches it. Tests then either talk to the
 * server through TestClient or hand lines straight to serverDidReceiveLine. Steps the delegate
 * posts to the main thread run only when a test calls scheduler->runPending(), which lets tests
 * check the state before and after each hand-over. Log lines come from ScopedLogCapture, and
 * controller events from a RecordingBroadcaster that stands in for the server.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppTestSupport.h"
#include "controller/OrbController.h"
#include "environment/FakeRunningApplications.h"
#include "ipc/IPCTestSupport.h"
#include "log/CapturingLogSink.h"
#include "support/ManualScheduler.h"
#include "support/RecordingBroadcaster.h"
#include "support/TempSocketPath.h"

namespace orb {
namespace {

using test::FakeRunningApplications;
using test::FakeWindowHost;
using test::RecordingApplication;
using ipctest::eventually;
using ipctest::TestClient;

// The identifier of the production orb; the other variants in SingleInstanceRule are this
// identifier plus a suffix.
const std::string kProduction = "com.tarvel.orb";
// The greeting each client reads first, without the line feed that TestClient strips.
const std::string kReady = R"({"type":"ready"})";

class AppDelegateTest : public ::testing::Test {
protected:
    // Calling endDelegate again after a loop has already called it is harmless: with no delegate,
    // the weak pointer stays empty and counts as expired.
    void TearDown() override { endDelegate(); }

    // Stops the delegate's server, lets go of the delegate and waits until the
    // server is gone: a loop or health check of it that outlived this case
    // would log into the next one's capture.
    void endDelegate() {
        // Held weakly so that the wait below sees the server freed, instead of keeping it alive.
        std::weak_ptr<IPCServer> server;
        if (delegate && delegate->ipcServer()) {
            server = delegate->ipcServer();
            delegate->ipcServer()->stop();
        }
        // In looping tests the same scheduler serves the next case, so leftover steps would
        // otherwise run there.
        scheduler->discardPending();
        delegate.reset();
        // An empty weak pointer is expired, so a delegate that never made a server passes at once.
        EXPECT_TRUE(eventually([&] { return server.expired(); }));
    }

    // Builds the delegate; the server's start runs at once on the calling thread
    // unless `realThread`.
    void makeDelegate(std::optional<std::string> ownId = kProduction, bool realThread = false) {
        // Made afresh on each call, so each case starts with no other running orbs until apps->add
        // puts one in.
        apps = std::make_shared<FakeRunningApplications>(ownId, 100);
        // An application the test set beforehand is kept; looping tests reset it to nullptr to get
        // a fresh one.
        if (!application) application = std::make_shared<RecordingApplication>(ownId);
        AppDelegate::Dependencies d;
        d.mainThread = scheduler;
        d.runningApplications = apps;
        d.application = application;
        // Always returns the fixture's current window, so a test that replaces window before
        // launching decides what the delegate gets.
        d.makeWindowController = [this] {
            ++windowControllersMade;
            return window;
        };
        // Reads serverPath and serverHealthInterval when called, so tests change those fields
        // before launching.
        d.makeServer = [this] {
            ++serversMade;
            return IPCServer::create(serverPath, serverHealthInterval);
        };
        // Runs the server's start inline, so the socket exists by the time
        // applicationDidFinishLaunching returns. With realThread the delegate keeps its own
        // runner.
        if (!realThread) d.runOffMainThread = [](std::function<void()> task) { task(); };
        delegate = AppDelegate::create(std::move(d));
        // Stands in for the process ending: applicationWillTerminate runs once, however often
        // termination is requested.
        application->onTerminate = [this] {
            if (!terminated) delegate->applicationWillTerminate();
            terminated = true;
        };
    }

    void launch(std::optional<std::string> ownId = kProduction) {
        makeDelegate(std::move(ownId));
        delegate->applicationDidFinishLaunching();
        // Runs the steps the launch posted, among them handing the server to the controller.
        scheduler->runPending();
    }

    // Launches and puts a recorder in the server's place, to see the events.
    void launchRecordingEvents() {
        launch();
        // Must follow launch: the hand-over step it runs sets the real server, and this then
        // replaces it, so events land in `events` rather than on the socket.
        window->orbController()->setIPCServer(events);
    }

    // Keeps only log events and takes their message text, such as "orb.ipc.error_received".
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& m : events->messages())
            if (m.is_object() && m.value("type", "") == "log") names.push_back(m.value("message", ""));
        return names;
    }

    // Hands one line to the delegate as the server would and runs the posted steps.
    void dispatch(const std::string& line) {
        // Parsing happens inside the delegate through IPCParsedLine.
        receive(line);
        scheduler->runPending();
    }
    // Skips the socket and runs nothing posted, so steps wait until the caller runs them.
    void receive(const std::string& line) {
        // parsed refers to line, so both live only for this call, as IPCParsedLine requires.
        const IPCParsedLine parsed(line);
        delegate->serverDidReceiveLine(*delegate->ipcServer(), parsed, 7);
    }

    // Declared first so it is destroyed last, after every member that may log into it.
    ScopedLogCapture capture;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingApplication> application;
    std::shared_ptr<FakeWindowHost> window = std::make_shared<FakeWindowHost>(scheduler);
    std::shared_ptr<RecordingBroadcaster> events = std::make_shared<RecordingBroadcaster>();
    std::shared_ptr<FakeRunningApplications> apps;
    TempSocketPath socket;
    // socket is declared above, so its path exists when this initializer runs.
    std::string serverPath = socket.path();
    double serverHealthInterval = IPCServer::kDefaultHealthCheckInterval;
    std::shared_ptr<AppDelegate> delegate;
    int windowControllersMade = 0;
    int serversMade = 0;
    bool terminated = false;
};

// Start-up.

TEST_F(AppDelegateTest, StartsWindowServerAndActivityInOrder) {
    launch();

    // The order is part of what is checked: the window comes before the server, and the controller
    // hand-over comes last because it is a posted step.
    EXPECT_EQ(capture->messages("app"),
              (std::vector<std::string>{"Starting Orb application (production)", "Orb window created and shown",
                                        "Starting Unix socket server", "IPC server started",
                                        "Window frame: <private>", "IPC server connected to OrbController"}));
    // The fifth app line is the frame line; it is logged privately, so the test reads its
    // unredacted text.
    const auto frameLine = capture->records("app")[4];
    EXPECT_EQ(frameLine.level, LogLevel::debug);
    EXPECT_EQ(frameLine.unredacted, "Window frame: {{1856, 476}, {64, 128}}");
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "front"}));
    ASSERT_EQ(application->begun.size(), 1u);
    EXPECT_EQ(application->begun[0]->options(), 0xEFFFFFu);
    EXPECT_EQ(application->begun[0]->reason(), "Orb must stay responsive to Tauri IPC");
    EXPECT_TRUE(delegate->holdsProcessActivity());
    ASSERT_TRUE(delegate->ipcServer());
    EXPECT_TRUE(delegate->ipcServer()->isRunning());
    EXPECT_TRUE(std::filesystem::exists(serverPath));
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Unix socket server started (delegate callback)"));
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(true));
    EXPECT_TRUE(delegate->applicationSupportsSecureRestorableState());
    EXPECT_EQ(application->terminations, 0);
}

TEST_F(AppDelegateTest, HandsTheServerToTheControllerOnTheMainThread) {
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    // Before the posted hand-over has run, the controller's events reach no client.
    TestClient client(serverPath);
    // The server already runs and greets, because its start ran inline; only the hand-over to the
    // controller is still waiting.
    ASSERT_EQ(client.readLine(), kReady);
    EXPECT_FALSE(capture->contains("app", LogLevel::info, "IPC server connected to OrbController"));
    scheduler->runPending();
    EXPECT_TRUE(capture->contains("app", LogLevel::info, "IPC server connected to OrbController"));
    window->orbController()->emitLog(OrbController::OrbLogLevel::info, "orb.test.after");
    scheduler->runPending();
    bool sawAfter = false;
    // The greeting's own events, posted earlier, may arrive first; four reads leave room for them.
    for (int i = 0; i < 4 && !sawAfter; ++i) {
        auto line = client.readLine();
        ASSERT_TRUE(line);
        sawAfter = line->find("orb.test.after") != std::string::npos;
    }
    EXPECT_TRUE(sawAfter);
}

TEST_F(AppDelegateTest, StartsTheServerOffTheMainThread) {
    makeDelegate(kProduction, /*realThread=*/true);
    delegate->applicationDidFinishLaunching();
    // With a real thread the start ends at an unknown time, so the test keeps running posted steps
    // until the hand-over line appears.
    ASSERT_TRUE(eventually([&] {
        scheduler->runPending();
        return capture->contains("app", LogLevel::info, "IPC server connected to OrbController");
    }));
    EXPECT_TRUE(delegate->ipcServer()->isRunning());
}

TEST_F(AppDelegateTest, WithoutABundleIdentifierTheOrbIsProduction) {
    // A missing identifier is taken as production.
    launch(std::nullopt);
    EXPECT_TRUE(capture->contains("app", LogLevel::info, "Starting Orb application (production)"));
}

TEST_F(AppDelegateTest, ServerThatCannotBindLeavesTheWindowRunning) {
    // A directory that does not exist makes the bind fail, yet the window and the process activity
    // stay as in a normal start.
    serverPath = socket.directory() + "/missing/orb.sock";
    launch();
    EXPECT_TRUE(capture->contains("app", LogLevel::error, "Failed to start IPC server: <private>"));
    EXPECT_FALSE(capture->contains("app", LogLevel::info, "IPC server started"));
    EXPECT_FALSE(capture->contains("app", LogLevel::info, "IPC server connected to OrbController"));
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "front"}));
    EXPECT_TRUE(delegate->holdsProcessActivity());
    EXPECT_EQ(application->terminations, 0);
}

TEST_F(AppDelegateTest, WindowControllerWithoutWindowIsLogged) {
    // With no window, the delegate logs the error and skips bringing it to the front, so only show
    // is recorded.
    window = std::make_shared<FakeWindowHost>(scheduler, /*withWindow=*/false);
    launch();
    EXPECT_TRUE(capture->contains("app", LogLevel::error, "No window created!"));
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show"}));
}

// The single-instance rule.

struct RunningOrbCase {
    std::optional<std::string> ownId;
    std::string runningId;
    std::vector<std::string> expectedLines;
    bool exits;
};

TEST_F(AppDelegateTest, SingleInstanceRule) {
    // Each case pairs this orb's identifier with a running one. If the running orb has equal or
    // higher priority, this orb exits before building anything; if lower, the running orb is asked
    // to quit and start-up goes on. A missing own identifier counts as production.
    const std::vector<RunningOrbCase> cases = {
        {kProduction, kProduction,
         {"Found running orb (production), we are production",
          "Equal or lower priority (production <= production). Exiting.", "Application terminating"},
         true},
        {kProduction + ".beta", kProduction,
         {"Found running orb (production), we are beta", "Equal or lower priority (beta <= production). Exiting.",
          "Application terminating"},
         true},
        {kProduction + ".dev", kProduction + ".dev",
         {"Found running orb (dev), we are dev", "Equal or lower priority (dev <= dev). Exiting.",
          "Application terminating"},
         true},
        {kProduction, kProduction + ".beta",
         {"Found running orb (beta), we are production", "Higher priority - terminating beta orb",
          "Starting Orb application (production)"},
         false},
        {std::nullopt, kProduction + ".local",
         {"Found running orb (local), we are production", "Higher priority - terminating local orb",
          "Starting Orb application (production)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runningId);
        // Resets every per-case counter and the application, so makeDelegate builds a fresh
        // RecordingApplication for this case.
        capture->clear();
        windowControllersMade = serversMade = 0;
        terminated = false;
        application = nullptr;
        makeDelegate(c.ownId);
        // Added after the delegate is made but before launch, so the check at launch finds it.
        auto other = apps->add(c.runningId, 200);
        delegate->applicationDidFinishLaunching();
        scheduler->runPending();

        // In this order, with the environment's own lines between them.
        const auto lines = capture->messages("app");
        // Searching onward from the last match checks the order while allowing other lines in
        // between.
        auto at = lines.begin();
        for (const auto& expected : c.expectedLines) {
            at = std::find(at, lines.end(), expected);
            EXPECT_NE(at, lines.end()) << expected;
        }
        if (c.exits) {
            EXPECT_EQ(application->terminations, 1);
            EXPECT_EQ(windowControllersMade, 0);
            EXPECT_EQ(serversMade, 0);
            EXPECT_TRUE(application->begun.empty());
            // No server was made, so no socket file exists at the path.
            EXPECT_FALSE(std::filesystem::exists(serverPath));
            EXPECT_EQ(other->politeRequests, 0);  // the running orb is untouched
        } else {
            EXPECT_EQ(application->terminations, 0);
            EXPECT_EQ(other->politeRequests, 1);
            EXPECT_EQ(windowControllersMade, 1);
            EXPECT_TRUE(delegate->ipcServer()->isRunning());
        }
        // Ends this case's delegate, so the next case can bind the same path.
        endDelegate();
    }
}

// Shutdown.

TEST_F(AppDelegateTest, TerminationEndsTheActivityAndPostsTheStop) {
    launch();
    // Kept so the test can check that the activity ended is the very one begun at launch.
    const auto activity = application->begun.at(0);
    delegate->applicationWillTerminate();
    EXPECT_TRUE(capture->contains("app", LogLevel::info, "Application terminating"));
    ASSERT_EQ(application->ended.size(), 1u);
    EXPECT_EQ(application->ended[0], activity);
    EXPECT_FALSE(delegate->holdsProcessActivity());
    // The stop is posted, not run.
    EXPECT_TRUE(delegate->ipcServer()->isRunning());
    scheduler->runPending();
    EXPECT_FALSE(delegate->ipcServer()->isRunning());
    EXPECT_FALSE(std::filesystem::exists(serverPath));
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Server stopped (delegate callback)"));
}

TEST_F(AppDelegateTest, TerminationBeforeAnyServerEndsNothing) {
    // Without a launch there is no activity to end and no stop to post.
    makeDelegate();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(capture->contains("app", LogLevel::info, "Application terminating"));
    EXPECT_TRUE(application->ended.empty());
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(AppDelegateTest, HostGoneTerminatesTheApplication) {
    // A short interval lets the health check notice the missing host quickly.
    serverHealthInterval = 0.05;
    launch();
    // A child that exits at once, once reaped, gives a process id that names no process.
    const pid_t host = ::fork();
    if (host == 0) ::_exit(0);
    ASSERT_GT(host, 0);
    int status = 0;
    ::waitpid(host, &status, 0);  // reaped: the id now names no process
    TestClient client(serverPath);
    ASSERT_EQ(client.readLine(), kReady);
    // The PID: form is taken by the server's process-id capture; dispatch alone logs this same
    // form as an unknown type, as the dispatch table shows.
    ASSERT_TRUE(client.send("PID:" + std::to_string(host) + "\n"));
    // The health check then finds the host gone and terminates the application through a posted
    // step.
    ASSERT_TRUE(eventually([&] {
        scheduler->runPending();
        return application->terminations > 0;
    }));
    EXPECT_TRUE(capture->contains("app", LogLevel::info, "Application terminating"));
}

// Greeting and dispatch over the real socket.

TEST_F(AppDelegateTest, EachNewClientIsGreetedAlone) {
    launch();
    TestClient first(serverPath);
    ASSERT_EQ(first.readLine(), kReady);
    // Drain what the first greeting broadcast (its two events).
    ASSERT_TRUE(eventually([&] {
        scheduler->runPending();
        return capture->contains("ipc", LogLevel::info, "orb.ipc.ready_sent ");
    }));
    std::vector<std::string> firstLines;
    for (int i = 0; i < 2; ++i) firstLines.push_back(first.readLine().value_or(""));

    // Cleared so that the count below sees only the second client's connect line.
    capture->clear();
    TestClient second(serverPath);
    ASSERT_EQ(second.readLine(), kReady);
    ASSERT_TRUE(eventually([&] {
        scheduler->runPending();
        return capture->contains("ipc", LogLevel::info, "orb.ipc.ready_sent ");
    }));
    const auto records = capture->records("ipc");
    std::vector<std::string> connected;
    for (const auto& r : records)
        if (r.message.rfind("Tauri connected to orb (socket: ", 0) == 0) connected.push_back(r.message);
    ASSERT_EQ(connected.size(), 1u);
    // Drops the fixed 32-character prefix and the closing parenthesis, so a message ending in
    // "(socket: 12)" gives "12".
    const std::string fd = connected[0].substr(32, connected[0].size() - 33);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "orb.ipc.connected socket=" + fd));

    // The first client sees the second's events but never a second ready line.
    for (int i = 0; i < 2; ++i) {
        auto line = first.readLine();
        ASSERT_TRUE(line);
        auto json = nlohmann::json::parse(*line);
        EXPECT_EQ(json["type"], "log");
        // Only the connect event carries the socket as context; ready_sent has none.
        if (json["message"] == "orb.ipc.connected") {
            EXPECT_EQ(json["context"]["socket"], fd);
            EXPECT_EQ(json["level"], "info");
        } else {
            EXPECT_EQ(json["message"], "orb.ipc.ready_sent");
            EXPECT_FALSE(json.contains("context"));
        }
    }
    // A line sent now comes after everything the second greeting sent: the next one.
    delegate->ipcServer()->broadcast("{\"type\":\"marker\"}\n");
    // Because the next line is the marker, nothing else, such as a second ready line, was queued
    // for the first client before it.
    EXPECT_EQ(first.readLine(), "{\"type\":\"marker\"}");
}

TEST_F(AppDelegateTest, TwoStateUpdatesInOneReadApplyInOrder) {
    launch();
    TestClient host(serverPath);
    ASSERT_EQ(host.readLine(), kReady);
    // Starts from the initial state; the handler records only changes, so repeated notifications
    // of one state add nothing.
    std::vector<OrbState> seen{OrbState::crescentIdle};
    auto controller = window->orbController();
    auto connection = controller->modelChanged.connect([&] {
        const OrbState now = controller->model().state;
        if (seen.empty() || seen.back() != now) seen.push_back(now);
    });
    // Both lines go out in one write, the case the test name describes.
    ASSERT_TRUE(host.send(R"({"type":"state_update","state":"expandedReady"})" "\n"
                          R"({"type":"state_update","state":"panelNobodyCapturing","title":"Nobody"})" "\n"));
    ASSERT_TRUE(eventually([&] {
        scheduler->runPending();
        return controller->model().state == OrbState::panelNobodyCapturing;
    }));
    EXPECT_EQ(seen, (std::vector<OrbState>{OrbState::crescentIdle, OrbState::expandedReady,
                                           OrbState::panelNobodyCapturing}));
}

// The dispatch table.

struct DispatchCase {
    std::string line;
    std::vector<std::pair<std::string, std::string>> lines;  // category, stored message (after "Received")
    std::vector<std::string> events;
    std::optional<OrbState> state = OrbState::crescentIdle;  // after the line; none: not checked
    // How often the application was asked to terminate; only the terminate line expects one.
    int terminations = 0;
};

TEST_F(AppDelegateTest, DispatchesEachTypeWithItsLogLinesAndEvents) {
    // "sideways" is no OrbState raw value, so the update fails after its type is known.
    const std::string badState = R"({"type":"state_update","state":"sideways"})";
    // shake is required, so this error line fails to parse.
    const std::string badError = R"({"type":"error","message":"no shake"})";
    // Lines that fail to decode keep the state. Lines with a missing, non-string or unknown type,
    // or that are no JSON object (the PID: form among them), only log and emit nothing. The three
    // pid cases show that the pid member's value does not matter here.
    const std::vector<DispatchCase> cases = {
        {R"({"type":"state_update","state":"expandedReady"})",
         {},
         {"orb.ipc.state_update_received", "orb.state.transition"},
         OrbState::expandedReady},
        {badState,
         {{"ipc", "Failed to parse state_update: <private>"}},
         {"orb.ipc.state_update_parse_failed"},
         OrbState::crescentIdle},
        {R"({"type":"error","shake":false,"message":"host says"})",
         {{"ipc", "Orb error received: <private>"}},
         {"orb.ipc.error_received"},
         OrbState::crescentIdle},
        {badError, {{"ipc", "Failed to parse error message: <private>"}}, {"orb.ipc.error_parse_failed"},
         OrbState::crescentIdle},
        {R"({"type":"pid","pid":4242})", {{"ipc", "Received PID message"}}, {"orb.ipc.tauri_pid_registered"}},
        {R"({"type":"pid"})", {{"ipc", "Received PID message"}}, {"orb.ipc.tauri_pid_registered"}},
        {R"({"type":"pid","pid":-3})", {{"ipc", "Received PID message"}}, {"orb.ipc.tauri_pid_registered"}},
        {R"({"type":"terminate"})",
         // The stop posted by the termination runs here, since the test's process goes on.
         {{"app", "Received terminate command"},
          {"app", "Application terminating"},
          {"ipc", "Stopped"},
          {"ipc", "Server stopped (delegate callback)"}},
         {"orb.ipc.terminate_received"},
         std::nullopt,
         1},
        {"PID:4242", {{"ipc", "Unknown message type in: PID:4242"}}, {}},
        {R"({"type":"dance"})", {{"ipc", R"(Unknown message type in: {"type":"dance"})"}}, {}},
        {R"({"state":"expandedReady"})", {{"ipc", R"(Unknown message type in: {"state":"expandedReady"})"}}, {}},
        {R"({"type":7})", {{"ipc", R"(Unknown message type in: {"type":7})"}}, {}},
        {"not json", {{"ipc", "Unknown message type in: not json"}}, {}},
        {R"(["state_update"])", {{"ipc", R"(Unknown message type in: ["state_update"])"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets a fresh delegate, window and application, so no state carries over from
        // the previous case.
        endDelegate();
        window = std::make_shared<FakeWindowHost>(scheduler);
        application = nullptr;
        events->clear();
        terminated = false;
        launchRecordingEvents();
        // Cleared after launch, so that only the dispatch's records are checked.
        capture->clear();

        dispatch(c.line);

        std::vector<std::pair<std::string, std::string>> lines;
        const auto records = capture->records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].category, "ipc");
        EXPECT_EQ(records[0].level, LogLevel::debug);
        // The first record must be the debug line with the whole text, logged publicly.
        EXPECT_EQ(records[0].message, "Received message: " + c.line);  // public
        for (std::size_t i = 1; i < records.size(); ++i) {
            const auto& r = records[i];
            // The controller's telemetry lines are checked as events below.
            if (r.category == "ipc" && r.message.rfind("orb.", 0) == 0) continue;
            lines.emplace_back(r.category, r.message);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(eventNames(), c.events);
        // Left unchecked in the terminate case.
        if (c.state) {
            EXPECT_EQ(window->orbController()->model().state, *c.state);
        }
        EXPECT_EQ(application->terminations, c.terminations);
    }
}

TEST_F(AppDelegateTest, FailedDecodesLogTheLinePrivatelyAtErrorLevel) {
    launchRecordingEvents();
    capture->clear();
    const std::string line = R"({"type":"state_update","state":"sideways","title":"secret"})";
    dispatch(line);
    const auto records = capture->records("ipc");
    ASSERT_GE(records.size(), 3u);
    // The first record is the public received line, so the parse failure is the second.
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].unredacted, "Failed to parse state_update: " + line);
    // The matching event goes out at warn level, although the log line is at error.
    EXPECT_EQ(events->messages().at(0)["level"], "warn");
}

TEST_F(AppDelegateTest, StepsThatFindNoControllerDoNothing) {
    launch();
    // With the controller gone, the steps that would emit find none, so no record may start with
    // "orb.".
    window->dropController();
    capture->clear();
    dispatch(R"({"type":"state_update","state":"expandedReady"})");
    dispatch(R"({"type":"error","shake":true})");
    delegate->serverDidAcceptClient(9);
    scheduler->runPending();
    for (const auto& r : capture->records()) EXPECT_NE(r.message.rfind("orb.", 0), 0u) << r.message;
}

TEST_F(AppDelegateTest, PostedStepsKeepTheirOrderAndRunOnlyOnTheMainThread) {
    launchRecordingEvents();
    capture->clear();
    // receive runs nothing posted, so all three lines wait in the scheduler.
    receive(R"({"type":"pid","pid":1})");
    receive(R"({"type":"state_update","state":"expandedReady"})");
    // The text form dispatches the same way.
    delegate->server(*delegate->ipcServer(), R"({"type":"terminate"})", 7);
    // Nothing has reached the controller or the application yet.
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ(window->orbController()->model().state, OrbState::crescentIdle);
    EXPECT_EQ(application->terminations, 0);
    scheduler->runPending();
    // A single runPending runs them in the order they were received, so the termination comes
    // after the update.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"orb.ipc.tauri_pid_registered", "orb.ipc.state_update_received",
                                                      "orb.state.transition", "orb.ipc.terminate_received"}));
    EXPECT_EQ(application->terminations, 1);
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// A burst through the real socket server: every update reaches the controller, in order.
class AppDelegateBurstTest : public AppDelegateTest {};

TEST_F(AppDelegateBurstTest, OneWriteOfLayoutAlternatingUpdatesReachesTheControllerInOrder) {
    launchRecordingEvents();
    // Cycling three states makes each update differ from the one before, so each one is a
    // transition.
    const OrbState states[] = {OrbState::crescentIdle, OrbState::expandedReady, OrbState::panelNobodyCapturing};
    constexpr int kUpdates = 3000;
    std::string burst;
    // The meetingId "m-i" numbers each line, so their order can be checked on arrival.
    for (int i = 0; i < kUpdates; ++i)
        burst += R"({"type":"state_update","state":")" + std::string(rawValue(states[i % 3])) +
                 R"(","title":"Nobody","meetingId":"m-)" + std::to_string(i) + "\"}\n";
    TestClient client(serverPath);
    ASSERT_EQ(client.readLine(), kReady);
    // From a thread of its own, as a host writes: the server reads no faster
    // than this thread, the main one, takes the updates.
    std::atomic<bool> sent{false};
    // The send blocks while the server is not reading, so it runs on its own thread while this one
    // runs the posted steps.
    std::thread writer([&] { sent = client.send(burst); });

    std::vector<std::string> received;
    std::vector<std::string> toStates;
    // Clearing events after each pass keeps any message from being counted twice.
    const bool all = eventually([&] {
        scheduler->runPending();
        for (const auto& m : events->messages()) {
            if (m.value("message", "") != "orb.ipc.state_update_received") continue;
            received.push_back(m["context"].value("meeting_id", ""));
            toStates.push_back(m["context"].value("to_state", ""));
        }
        events->clear();
        return received.size() >= static_cast<std::size_t>(kUpdates);
    });
    // Shutting the socket makes a blocked send return, so join cannot hang.
    if (!all) ::shutdown(client.fd(), SHUT_RDWR);  // ends the write
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kUpdates));
    for (int i = 0; i < kUpdates; ++i) {
        ASSERT_EQ(received[i], "m-" + std::to_string(i));
        ASSERT_EQ(toStates[i], rawValue(states[i % 3]));
    }
    // (3000 - 1) % 3 = 2, so the last state is panelNobodyCapturing.
    EXPECT_EQ(window->orbController()->model().state, states[(kUpdates - 1) % 3]);
}

TEST_F(AppDelegateBurstTest, LinesWaitWhileTooManyStepsWaitForTheMainThread) {
    launchRecordingEvents();
    constexpr int kUpdates = 3000;
    std::string burst;
    for (int i = 0; i < kUpdates; ++i)
        burst += R"({"type":"state_update","state":"expandedReady","meetingId":"m-)" + std::to_string(i) + "\"}\n";
    TestClient client(serverPath);
    ASSERT_EQ(client.readLine(), kReady);
    scheduler->runPending();  // the greeting's events
    // Measured after the greeting's steps have run, so it is the baseline the bound is counted
    // from.
    const std::size_t before = scheduler->pendingCount();
    std::atomic<bool> sent{false};
    std::thread writer([&] { sent = client.send(burst); });
    // The main thread runs nothing meanwhile: the lines stop at the bound.
    EXPECT_TRUE(eventually([&] { return delegate->ipcServer()->isReadingPaused(); }));
    EXPECT_EQ(scheduler->pendingCount(), before + AppDelegate::kMaxWaitingSteps);

    // As the main thread catches up, reading goes on, and every update arrives in order.
    std::vector<std::string> received;
    // As posted steps run, reading resumes until every update has arrived.
    const bool all = eventually([&] {
        scheduler->runPending();
        for (const auto& m : events->messages())
            if (m.value("message", "") == "orb.ipc.state_update_received")
                received.push_back(m["context"].value("meeting_id", ""));
        events->clear();
        return received.size() >= static_cast<std::size_t>(kUpdates);
    });
    if (!all) ::shutdown(client.fd(), SHUT_RDWR);  // ends the write
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kUpdates));
    for (int i = 0; i < kUpdates; ++i) ASSERT_EQ(received[i], "m-" + std::to_string(i));
}

}  // namespace
}  // namespace orb

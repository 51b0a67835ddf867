/*
 * Runs start-up and shutdown, starts the IPC server, and routes each incoming line to the
 * controller. At launch it defers to a running orb of equal or higher priority, or terminates
 * lower ones, then shows the window and starts the server on a separate task that later hands the
 * server to the OrbController on the main thread. Server callbacks parse each line and post a step
 * to the main thread. A mutex-guarded count of waiting steps holds the server's input while
 * kStepMarks judges the backlog too large, and releases it once it no longer is.
 */
#include "app/AppDelegate.h"

#include <cstdio>
#include <utility>

#include "controller/OrbEvents.h"
#include "environment/OrbEnvironment.h"
#include "log/Log.h"
#include "wire/IPCMessageParser.h"
#include "wire/IPCMessages.h"

namespace orb {

using Level = OrbController::OrbLogLevel;

// A 160-byte buffer truncates instead of overflowing; origin (10, 20) and size (64, 128) give
// "{{10, 20}, {64, 128}}".
std::string describeRect(const Rect& rect) {
    char text[160];
    std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", rect.origin.x, rect.origin.y,
                  rect.size.width, rect.size.height);
    return text;
}

// Built through make_shared, so weak_from_this and shared_from_this work later in the server task
// and in posted steps.
std::shared_ptr<AppDelegate> AppDelegate::create(Dependencies dependencies) {
    return std::make_shared<AppDelegate>(Passkey{}, std::move(dependencies));
}

AppDelegate::AppDelegate(Passkey, Dependencies dependencies) : deps_(std::move(dependencies)) {}

// There is a thread to join only when no runOffMainThread hook was given.
AppDelegate::~AppDelegate() {
    // The start task posts its hand-over and waits for nothing, so this is short.
    if (serverStartThread_.joinable()) serverStartThread_.join();
}

bool AppDelegate::applicationShouldHandleReopen(bool) { return false; }

// Start-up and shutdown (main thread).

void AppDelegate::applicationDidFinishLaunching() {
    auto& applications = *deps_.runningApplications;
    const OrbEnvironment own = OrbEnvironment::fromBundleIdentifier(deps_.application->bundleIdentifier());

    if (const auto running = OrbEnvironment::findRunningOrb(applications)) {
        Log::app().info("Found running orb (%{public}s), we are %{public}s", running->name(), own.name());
        // A running orb that is equal or higher makes this one terminate; otherwise the lower ones
        // are terminated and start-up continues.
        if (*running >= own) {
            Log::app().error("Equal or lower priority (%{public}s <= %{public}s). Exiting.", own.name(),
                             running->name());
            deps_.application->terminate();
            return;
        }
        Log::app().info("Higher priority - terminating %{public}s orb", running->name());
        OrbEnvironment::terminateLowerPriorityOrbs(applications);
    }

    Log::app().info("Starting Orb application (%{public}s)", own.name());

    // Without a factory there is no window controller; start-up goes on and logs the missing
    // window at the end.
    orbWindowController_ = deps_.makeWindowController ? deps_.makeWindowController() : nullptr;
    if (orbWindowController_) orbWindowController_->showWindow();
    Log::app().info("Orb window created and shown");

    startUnixSocketServer();

    appNapAssertion_ = deps_.application->beginActivity(kActivityOptions, std::string(kActivityReason));

    if (orbWindowController_ && orbWindowController_->hasWindow()) {
        orbWindowController_->orderFrontRegardless();
        const std::string frame = describeRect(orbWindowController_->windowFrame().value_or(Rect{}));
        Log::app().debug("Window frame: %s", frame);
    } else {
        Log::app().error("No window created!");
    }
}

void AppDelegate::startUnixSocketServer() {
    Log::app().info("Starting Unix socket server");
    ipcServer_ = deps_.makeServer ? deps_.makeServer() : IPCServer::create();
    // A weak copy, used by the callbacks to greet clients and to hold or release input without
    // keeping the server alive.
    greetingServer_ = ipcServer_;

    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    std::shared_ptr<IPCServer> server = ipcServer_;
    std::shared_ptr<Scheduler> mainThread = deps_.mainThread;
    std::shared_ptr<Application> application = deps_.application;
    // The task captures copies and a weak self, so it never keeps the delegate alive and never
    // touches its members off the main thread.
    auto task = [weakSelf, server, mainThread, application] {
        server->setDelegate(weakSelf);
        // The host watch: when the host is gone, the application terminates.
        server->setTerminationRequest([mainThread, application] {
            mainThread->postAhead([application] { application->terminate(); });
        });
        try {
            // If start fails, the task logs and returns, and the controller never receives the
            // server.
            server->start();
        } catch (const IPCError& error) {
            const std::string description = error.what();
            Log::app().error("Failed to start IPC server: %s", description);
            return;
        }
        Log::app().info("IPC server started");
        // The hand-over is the step's own; its line follows it there, so that
        // nothing off the main thread waits for the main thread.
        mainThread->post([weakSelf, server] {
            if (auto self = weakSelf.lock()) {
                if (self->orbWindowController_) {
                    if (auto controller = self->orbWindowController_->orbController())
                        controller->setIPCServer(server);
                }
            }
            Log::app().info("IPC server connected to OrbController");
        });
    };
    // An injected runner replaces the private thread; only that thread is joined in the
    // destructor.
    if (deps_.runOffMainThread) {
        deps_.runOffMainThread(std::move(task));
    } else {
        serverStartThread_ = std::thread(std::move(task));
    }
}

void AppDelegate::applicationWillTerminate() {
    Log::app().info("Application terminating");
    // The activity ends once, and the token is reset so a second call does nothing.
    if (appNapAssertion_) {
        deps_.application->endActivity(appNapAssertion_);
        appNapAssertion_.reset();
    }
    if (auto server = ipcServer_) {
        // Not waited for: the process may end before it runs.
        deps_.mainThread->post([server] { server->stop(); });
    }
}

// The server's delegate (on its executor).

void AppDelegate::serverDidStart() { Log::ipc().debug("Unix socket server started (delegate callback)"); }

void AppDelegate::serverDidStop() { Log::ipc().debug("Server stopped (delegate callback)"); }

void AppDelegate::serverDidAcceptClient(int fd) {
    Log::ipc().info("Tauri connected to orb (socket: %d)", fd);
    orbLog(Level::info, OrbEvent::ipcConnected, IPCLogContext{{"socket", std::to_string(fd)}});
    // If the ready message cannot be serialised, nothing is sent and ipcReadySent is not logged.
    std::optional<std::string> ready = IPCReadyMessage().toNDJSON();
    if (!ready) return;
    if (auto server = greetingServer_.lock()) server->sendMessage(std::move(*ready), fd);
    orbLog(Level::info, OrbEvent::ipcReadySent);
}

void AppDelegate::serverDidReceiveLine(IPCServer&, const IPCParsedLine& line, int) {
    handleIncomingMessage(line);
}

// The plain-text overload wraps the line, so both paths share one handler.
void AppDelegate::server(IPCServer&, const std::string& line, int) { handleIncomingMessage(IPCParsedLine(line)); }

// Type and message come from the line's one JSON reading, which the server's
// process-id capture may already have made.
void AppDelegate::handleIncomingMessage(const IPCParsedLine& parsed) {
    const std::string& line = parsed.text();
    Log::ipc().debug("Received message: %{public}s", line);
    const std::optional<IPCIncomingType> type = IPCMessageParser::parseType(parsed);
    if (!type) {
        Log::ipc().error("Unknown message type in: %{public}s", line);
        return;
    }
    switch (*type) {
        case IPCIncomingType::stateUpdate:
            if (auto update = IPCMessageParser::parseStateUpdate(parsed)) {
                // The parsed update is moved into the step and handled on the main thread, in
                // posting order with other steps.
                postToController([update = std::move(*update)](OrbController& c) {
                    c.handleStateUpdate(update);
                });
            } else {
                Log::ipc().error("Failed to parse state_update: %{private}s", line);
                orbLog(Level::warn, OrbEvent::ipcStateUpdateParseFailed);
            }
            return;
        case IPCIncomingType::error:
            if (auto notice = IPCMessageParser::parseError(parsed)) {
                postToController([notice = std::move(*notice)](OrbController& c) { c.handleError(notice); });
            } else {
                Log::ipc().error("Failed to parse error message: %{private}s", line);
                orbLog(Level::warn, OrbEvent::ipcErrorParseFailed);
            }
            return;
        case IPCIncomingType::terminate:
            Log::app().info("Received terminate command");
            orbLog(Level::info, OrbEvent::ipcTerminateReceived);
            postTermination();
            return;
        // A pid message is only logged; nothing is posted to the controller.
        case IPCIncomingType::pid:
            Log::ipc().debug("Received PID message");
            orbLog(Level::info, OrbEvent::ipcTauriPidRegistered);
            return;
    }
}

void AppDelegate::orbLog(Level level, std::string_view name, std::optional<IPCLogContext> context) {
    // The name is copied into a string because the string_view may not outlive the posted step.
    postToController([level, name = std::string(name), context = std::move(context)](OrbController& c) {
        c.emitLog(level, name, context);
    });
}

// The count rises under the lock and the hold is decided only while not already holding, so
// holdInput is called once per hold and outside the lock.
void AppDelegate::postToController(std::function<void(OrbController&)> step) {
    bool hold = false;
    {
        std::lock_guard lock(stepsMutex_);
        ++stepsWaiting_;
        hold = !holdingInput_ && kStepMarks.over(false, stepsWaiting_);
        if (hold) holdingInput_ = true;
    }
    if (hold)
        if (auto server = greetingServer_.lock()) server->holdInput();
    // The step holds the delegate until it runs.
    deps_.mainThread->post([self = shared_from_this(), step = std::move(step)] {
        if (self->orbWindowController_)
            if (auto controller = self->orbWindowController_->orbController()) step(*controller);
        self->controllerStepRan();
    });
}

void AppDelegate::controllerStepRan() {
    bool release = false;
    {
        std::lock_guard lock(stepsMutex_);
        --stepsWaiting_;
        // Release is checked against kStepMarks with its first argument set to true, while the
        // hold check uses false.
        release = holdingInput_ && !kStepMarks.over(true, stepsWaiting_);
        if (release) holdingInput_ = false;
    }
    if (release)
        if (auto server = greetingServer_.lock()) server->releaseInput();
}

// Termination is posted ahead of queued steps, so it does not wait behind a backlog.
void AppDelegate::postTermination() {
    // Ahead of whatever the host has queued before it: the end does not wait for a backlog.
    deps_.mainThread->postAhead([self = shared_from_this()] { self->deps_.application->terminate(); });
}

}  // namespace orb

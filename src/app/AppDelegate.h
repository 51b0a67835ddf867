#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/ApplicationPorts.h"
#include "controller/OrbController.h"
#include "ipc/FlowControl.h"
#include "ipc/IPCServer.h"
#include "ipc/IPCServerDelegate.h"
#include "platform/RunningApplications.h"
#include "platform/linux/Application.h"
#include "wire/IPCParsedLine.h"
#include "platform/Scheduler.h"

namespace orb {

// The application's delegate: the start-up with the single-instance rule, the
// window, the socket server and the process activity; the server's delegate,
// which greets each client and dispatches every inbound line; the shutdown.
//
// The platform callbacks run on the main thread. The server callbacks run on
// the server's executor; there they touch nothing of the main thread's and
// wait for nothing: every effect on the controller or the application is a
// step posted to the main thread, and posted steps run in the order posted.
class AppDelegate final : public ApplicationDelegate,
                          public IPCServerDelegate,
                          public std::enable_shared_from_this<AppDelegate> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Options of the process activity: user-initiated, idle system sleep allowed.
    static constexpr unsigned long long kActivityOptions = 0xEFFFFF;
    static constexpr std::string_view kActivityReason = "Orb must stay responsive to Tauri IPC";
    // While this many controller steps wait for the main thread, the delegate
    // holds the server's input, until they are down to kResumeWaitingSteps: a
    // flood of updates waits in the sender's socket, not in the main queue.
    static constexpr std::size_t kMaxWaitingSteps = 256;
    static constexpr std::size_t kResumeWaitingSteps = 64;
    static constexpr FlowMarks kStepMarks{kMaxWaitingSteps - 1, kResumeWaitingSteps};

    struct Dependencies {
        std::shared_ptr<Scheduler> mainThread;
        std::shared_ptr<RunningApplications> runningApplications;
        std::shared_ptr<Application> application;
        // Builds the window controller (window, orb controller, views), docked and in front.
        std::function<std::shared_ptr<OrbWindowHost>()> makeWindowController;
        // Empty: the server at the fixed socket path.
        std::function<std::shared_ptr<IPCServer>()> makeServer;
        // Runs the server's start off the main thread without being waited for.
        // Empty: a thread of the delegate's own, joined when the delegate goes.
        std::function<void(std::function<void()>)> runOffMainThread;
    };

    static std::shared_ptr<AppDelegate> create(Dependencies dependencies);
    AppDelegate(Passkey, Dependencies dependencies);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ApplicationDelegate, main thread.
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool applicationSupportsSecureRestorableState() override { return true; }
    // Re-opening the running orb does nothing.
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    // IPCServerDelegate, on the server's executor.
    void serverDidStart() override;
    void serverDidStop() override;
    void serverDidAcceptClient(int fd) override;
    void serverDidReceiveLine(IPCServer& server, const IPCParsedLine& line, int fd) override;
    void server(IPCServer& server, const std::string& line, int fd) override;

    // Main thread.
    const std::shared_ptr<OrbWindowHost>& orbWindowController() const { return orbWindowController_; }
    const std::shared_ptr<IPCServer>& ipcServer() const { return ipcServer_; }
    bool holdsProcessActivity() const { return appNapAssertion_ != nullptr; }

private:
    void startUnixSocketServer();
    void handleIncomingMessage(const IPCParsedLine& line);
    void orbLog(OrbController::OrbLogLevel level, std::string_view name,
                std::optional<IPCLogContext> context = std::nullopt);
    // Posts a step that runs with the orb controller, if there is one then.
    void postToController(std::function<void(OrbController&)> step);
    void controllerStepRan();
    void postTermination();

    Dependencies deps_;
    std::shared_ptr<OrbWindowHost> orbWindowController_;
    std::shared_ptr<IPCServer> ipcServer_;
    std::shared_ptr<ProcessActivity> appNapAssertion_;
    // Set on the main thread before the server can call back, never changed
    // after: the executor reads it to post the ready line back, and both
    // threads to hold and release the server's input.
    std::weak_ptr<IPCServer> greetingServer_;
    // Controller steps posted and not yet run (see kStepMarks).
    std::mutex stepsMutex_;
    std::size_t stepsWaiting_ = 0;
    bool holdingInput_ = false;
    std::thread serverStartThread_;
};

// "{{x, y}, {width, height}}".
std::string describeRect(const Rect& rect);

}  // namespace orb

#include "app/OrbMain.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/AppDelegate.h"
#include "environment/BundleIdentifier.h"
#include "app/WindowHost.h"
#include "log/Log.h"
#include "orb/BuildSettings.h"
#include "platform/linux/JournalLogSink.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtApplication.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/SessionBusRunningApplications.h"
#include "views/OrbRootView.h"
#include "windows/OrbWindowController.h"

static_assert(orb::isAcceptedProductionBundleIdentifier(orb::build::kProductionBundleIdentifier),
              "the production bundle identifier must give a bus name for every environment");

namespace orb {

namespace {

#ifdef ORB_TEST_SEAMS
// Test builds only (never the build scripts/run makes): a socket path of the
// test's own, and the log on standard error whatever journald does.
std::string socketPathForThisRun() {
    const char* path = std::getenv("ORB_TEST_SOCKET_PATH");
    return (path && *path) ? path : std::string(IPCServer::kDefaultSocketPath);
}
bool logToStandardErrorOnly() {
    const char* value = std::getenv("ORB_TEST_LOG_TO_STDERR");
    return value && *value && std::string(value) != "0";
}
// A longer stall time-out, so that a test can hold a client that reads nothing.
double sendTimeoutForThisRun() {
    const char* value = std::getenv("ORB_TEST_SEND_TIMEOUT");
    char* end = nullptr;
    const double seconds = (value && *value) ? std::strtod(value, &end) : 0.0;
    return (end && *end == '\0' && seconds > 0.0 && seconds <= 3600.0) ? seconds : IPCServer::kDefaultSendTimeout;
}
#else
std::string socketPathForThisRun() { return std::string(IPCServer::kDefaultSocketPath); }
bool logToStandardErrorOnly() { return false; }
double sendTimeoutForThisRun() { return IPCServer::kDefaultSendTimeout; }
#endif

}  // namespace

void runOrb(const OrbBuild& build, int argc, char** argv) {
    // The journal when it is there; the default sink (standard error) otherwise.
    if (!logToStandardErrorOnly()) {
        auto journal = std::make_shared<JournalLogSink>(build.executableName);
        if (journal->isReachable()) Log::setSink(std::move(journal));
    }

    // First thing: be findable by the single-instance rule of every other orb.
    auto runningApplications = std::make_shared<SessionBusRunningApplications>(build.bundleIdentifier);
    runningApplications->registerOwnBundleIdentifier();

    // Kept alive until the process ends: nothing of it is torn down on the way out.
    static QtApplication* const application = new QtApplication(argc, argv, build.bundleIdentifier);
    auto scheduler = std::make_shared<QtScheduler>();
    auto animator = std::make_shared<QtAnimator>(scheduler);

    AppDelegate::Dependencies deps;
    deps.mainThread = scheduler;
    deps.runningApplications = runningApplications;
    deps.application = std::shared_ptr<Application>(application, [](Application*) {});
    deps.makeWindowController = [scheduler, animator]() -> std::shared_ptr<OrbWindowHost> {
        OrbWindowController::Dependencies windowDeps;
        windowDeps.scheduler = scheduler;
        windowDeps.animator = animator;
        windowDeps.makeRootView = [scheduler](const std::shared_ptr<OrbController>& controller) -> QWidget* {
            return new OrbRootView(controller, scheduler);
        };
        return std::make_shared<WindowHost>(OrbWindowController::create(std::move(windowDeps)));
    };
    const std::string socketPath = socketPathForThisRun();
    const double sendTimeout = sendTimeoutForThisRun();
    deps.makeServer = [socketPath, sendTimeout] {
        return IPCServer::create(socketPath, IPCServer::kDefaultHealthCheckInterval, sendTimeout);
    };

    // The delegate, and through it the window controller and the server, live
    // until the process ends (held from static storage, never destroyed).
    static const std::shared_ptr<AppDelegate>& delegate =
        *new std::shared_ptr<AppDelegate>(AppDelegate::create(std::move(deps)));
    application->setDelegate(delegate);
    const int status = application->run();
    std::fflush(nullptr);
    std::exit(status);
}

}  // namespace orb

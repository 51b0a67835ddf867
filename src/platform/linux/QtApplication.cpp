/*
 * Wraps one QApplication and routes every way of ending into a single will-terminate step. The
 * constructor may pick the xcb platform before Qt starts. It then installs SIGTERM and SIGINT
 * handlers that only write a byte to a self-pipe, which a socket notifier drains on the loop
 * before calling terminate(). terminate() queues that step and an exit onto the loop. run() calls
 * the step again after exec returns, and a guard makes the second call do nothing.
 */
#include "platform/linux/QtApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/Log.h"

namespace orb {
namespace {

// Returned by shared(); the destructor clears it only if it still points at that instance.
QtApplication* sharedApplication = nullptr;
// The write end of the self-pipe; the signal handler only writes to it.
volatile sig_atomic_t signalWriteFd = -1;

// Does only async-signal-safe work and restores errno for the interrupted code. If the
// non-blocking pipe is full the byte is lost, but any byte already pending still ends the
// application.
extern "C" void onTerminationSignal(int signo) {
    const int saved = errno;
    const int fd = signalWriteFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Must run before QApplication is made, because Qt reads QT_QPA_PLATFORM at startup; a choice is
// returned only when that variable is unset or empty.
void applyPlatformChoice(int argc, char** argv) {
    const auto choice = QtApplication::platformOverride(std::getenv("QT_QPA_PLATFORM"), std::getenv("XDG_SESSION_TYPE"),
                                                        std::getenv("WAYLAND_DISPLAY"), argc, argv);
    if (choice) ::setenv("QT_QPA_PLATFORM", choice->c_str(), 1);
}

}  // namespace

std::optional<std::string> QtApplication::platformOverride(const char* qpaPlatform, const char* xdgSessionType,
                                                           const char* waylandDisplay, int argc,
                                                           const char* const* argv) {
    if (qpaPlatform && *qpaPlatform) return std::nullopt;
    // Skips argv[0] and stops at argc or the first null entry; for example, {"orb",
    // "--platform=wayland"} gives none.
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-platform") == 0 || std::strcmp(a, "--platform") == 0 ||
            std::strncmp(a, "-platform=", 10) == 0 || std::strncmp(a, "--platform=", 11) == 0)
            return std::nullopt;
    }
    const bool wayland = (xdgSessionType && std::strcmp(xdgSessionType, "wayland") == 0) ||
                         (waylandDisplay && *waylandDisplay);
    if (!wayland) return std::nullopt;
    return std::string("xcb");
}

QtApplication::QtApplication(int& argc, char** argv, std::optional<std::string> bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)) {
    applyPlatformChoice(argc, argv);
    qt_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sharedApplication = this;

    // Non-blocking ends keep the handler's write and the drain loop from ever stalling. If the
    // pipe fails, no handler is installed and the signals keep their default action.
    if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalWriteFd = signalPipe_[1];
        signalNotifier_ = new QSocketNotifier(signalPipe_[0], QSocketNotifier::Read, this);
        connect(signalNotifier_, &QSocketNotifier::activated, this, [this] { readSignalPipe(); });
        struct sigaction sa {};
        sa.sa_handler = onTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    } else {
        Log::app().error("Cannot watch termination signals: %{public}s", std::string(std::strerror(errno)));
        signalPipe_[0] = signalPipe_[1] = -1;
    }
}

QtApplication::~QtApplication() {
    // Once the application has ended, a repeated SIGTERM or SIGINT must not turn
    // the clean exit into a kill: the process is on its way out anyway.
    struct sigaction sa {};
    sa.sa_handler = willTerminateDone_ ? SIG_IGN : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Cleared before the close, so the handler never writes to a closed or reused descriptor.
    signalWriteFd = -1;
    delete signalNotifier_;
    signalNotifier_ = nullptr;
    for (int& fd : signalPipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (sharedApplication == this) sharedApplication = nullptr;
    qt_.reset();
}

QtApplication* QtApplication::shared() { return sharedApplication; }

void QtApplication::setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

int QtApplication::run() {
    // Queued so the launch hook runs on the loop's first pass; it is skipped if termination was
    // asked for before then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (terminateRequested_) return;
            if (auto d = delegate_.lock()) d->applicationDidFinishLaunching();
        },
        Qt::QueuedConnection);
    qt_->exec();
    // However the loop ended (a request, a signal, the window system's quit), one step.
    finishTermination();
    return 0;
}

bool QtApplication::handleReopen(bool hasVisibleWindows) {
    auto d = delegate_.lock();
    return d ? d->applicationShouldHandleReopen(hasVisibleWindows) : false;
}

std::optional<std::string> QtApplication::bundleIdentifier() const { return bundleIdentifier_; }

int QtApplication::processIdentifier() const { return static_cast<int>(::getpid()); }

void QtApplication::terminate() {
    // The atomic exchange lets only the first call, from any thread, queue the ending; later calls
    // return at once.
    if (terminateRequested_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            finishTermination();
            qt_->exit(0);
        },
        Qt::QueuedConnection);
}

void QtApplication::finishTermination() {
    // Reached from both terminate() and run(). Setting terminateRequested_ also stops a launch
    // hook that is still pending.
    if (willTerminateDone_) return;
    willTerminateDone_ = true;
    terminateRequested_ = true;
    if (auto d = delegate_.lock()) d->applicationWillTerminate();
}

void QtApplication::readSignalPipe() {
    unsigned char buf[64];
    bool any = false;
    // Reads until the pipe is empty or a real error occurs, retrying on EINTR, so several signals
    // lead to one terminate().
    for (;;) {
        const ssize_t n = ::read(signalPipe_[0], buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (any) terminate();
}

std::shared_ptr<ProcessActivity> QtApplication::beginActivity(unsigned long long options, std::string reason) {
    auto activity = std::make_shared<ProcessActivity>(options, std::move(reason));
    activities_.push_back(activity);
    return activity;
}

void QtApplication::endActivity(const std::shared_ptr<ProcessActivity>& activity) {
    // Removes every entry holding this same pointer; an activity not in the list is ignored.
    std::erase(activities_, activity);
}

}  // namespace orb

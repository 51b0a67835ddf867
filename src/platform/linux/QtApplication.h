#pragma once
#include <QObject>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/Application.h"

class QApplication;
class QSocketNotifier;

namespace orb {

// The shared application on Qt: one QApplication, its event loop on the main
// thread, a delegate, and every way the application ends funnelled into one
// will-terminate step: terminate() from any thread, SIGTERM and SIGINT (a
// self-pipe read by the loop; the handler only writes a byte), and the window
// system's quit (the loop ending by any other means, e.g. a session manager).
//
// Make one, on the main thread, before any other Qt object; it does not quit
// when its last window closes (the orb's windows come and go).
class QtApplication final : public QObject, public Application {
    Q_OBJECT
public:
    // On a Wayland session the xcb platform (XWayland) is chosen unless the user
    // named a platform (QT_QPA_PLATFORM or -platform): the orb needs global window
    // positions. `bundleIdentifier` is the build's; absent for none.
    QtApplication(int& argc, char** argv, std::optional<std::string> bundleIdentifier);
    ~QtApplication() override;
    QtApplication(const QtApplication&) = delete;
    QtApplication& operator=(const QtApplication&) = delete;

    // The one made in this process, if any.
    static QtApplication* shared();

    // Held weakly; set before run().
    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);

    // Runs the event loop: the delegate's didFinishLaunching first, then events
    // until the application ends, then the will-terminate step (once). Returns
    // the process's exit status, 0.
    int run();

    // Asks the delegate whether a re-open should do anything (false by default).
    bool handleReopen(bool hasVisibleWindows);

    std::optional<std::string> bundleIdentifier() const override;
    int processIdentifier() const override;
    void terminate() override;
    std::shared_ptr<ProcessActivity> beginActivity(unsigned long long options, std::string reason) override;
    void endActivity(const std::shared_ptr<ProcessActivity>& activity) override;
    // Activities begun and not yet ended.
    std::size_t activeActivityCount() const { return activities_.size(); }

    // Whether the will-terminate step has run.
    bool hasTerminated() const { return willTerminateDone_; }

    QApplication& qt() { return *qt_; }

    // The platform to select before Qt starts, given the environment and the
    // command line: "xcb" on a Wayland session when the user chose none; else none.
    static std::optional<std::string> platformOverride(const char* qpaPlatform, const char* xdgSessionType,
                                                       const char* waylandDisplay, int argc,
                                                       const char* const* argv);

private:
    void finishTermination();
    void readSignalPipe();

    std::unique_ptr<QApplication> qt_;
    std::optional<std::string> bundleIdentifier_;
    std::weak_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<ProcessActivity>> activities_;
    std::atomic<bool> terminateRequested_{false};
    bool willTerminateDone_ = false;
    int signalPipe_[2] = {-1, -1};
    QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace orb

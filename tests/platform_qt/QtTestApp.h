#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace orb::test {

// The one QApplication of a test binary, made on first use.
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "platform-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Runs the event loop until `done` answers true or `limitMs` of real time has
// passed (a guard against a hang, not a measure). True if done.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

}  // namespace orb::test

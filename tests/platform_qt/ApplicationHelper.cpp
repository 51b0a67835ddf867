// A process on QtApplication for the application tests: it prints what its
// delegate is told, one line each, and ends the way its argument says.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/linux/QtApplication.h"

namespace {

// Flushes each line at once because stdout is a pipe to the test process, where the C library
// buffers output; the parent reads lines as they come and could otherwise wait for text still in
// the buffer.
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Each mode starts one way of ending the run from the launch callback; a mode it does not know,
// "wait" included, starts none and leaves the loop running.
class PrintingDelegate final : public orb::ApplicationDelegate {
public:
    PrintingDelegate(orb::QtApplication& app, std::string mode) : app_(app), mode_(std::move(mode)) {}

    void applicationDidFinishLaunching() override {
        say("launched");
        if (mode_ == "terminate") {
            app_.terminate();
            app_.terminate();  // a second request changes nothing
            // Printed before "will terminate" in the expected output: terminate returns to its
            // caller, and the will-terminate step follows later.
            say("terminate returned");
        } else if (mode_ == "thread") {
            // Detached so the callback returns at once and the request reaches the application
            // from a thread other than the loop's.
            std::thread([this] { app_.terminate(); }).detach();
        } else if (mode_ == "quit") {
            QCoreApplication::quit();  // as the window system's quit would
        } else if (mode_ == "signal-self") {
            ::kill(::getpid(), SIGTERM);
        } else if (mode_ == "activity") {
            auto token = app_.beginActivity(0xEFFFFF, "Orb must stay responsive to Tauri IPC");
            std::printf("activity %llx %s %zu\n", token->options(), token->reason().c_str(),
                        app_.activeActivityCount());
            app_.endActivity(token);
            std::printf("activities %zu\n", app_.activeActivityCount());
            std::printf("bundle %s pid-matches %d reopen %d\n", app_.bundleIdentifier().value_or("none").c_str(),
                        app_.processIdentifier() == ::getpid(), app_.handleReopen(true));
            std::fflush(stdout);
            app_.terminate();
        }
        // "wait": runs until a signal arrives.
    }
    void applicationWillTerminate() override { say("will terminate"); }

private:
    orb::QtApplication& app_;
    std::string mode_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "wait";
    std::optional<std::string> bundle;
    if (argc > 2) bundle = argv[2];
    orb::QtApplication app(argc, argv, bundle);
    auto delegate = std::make_shared<PrintingDelegate>(app, mode);
    app.setDelegate(delegate);
    say("ready");
    // The tests expect "run returned" only after "will terminate", and this status as a zero exit
    // code.
    const int status = app.run();
    say("run returned");
    return status;
}

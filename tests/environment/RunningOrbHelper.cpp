// Stands in for another orb in the tests: registers the given bundle identifier
// on the session bus, says "registered" on standard output and then waits
// until its standard input closes (or a signal ends it).
//   running_orb_helper <bundle-id> [--ignore-sigterm]
//   running_orb_helper --no-register        only says "ready" and waits
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/linux/SessionBusRunningApplications.h"

namespace {

void say(const char* line) {
    const std::size_t length = std::strlen(line);
    if (::write(STDOUT_FILENO, line, length) != static_cast<ssize_t>(length)) std::_Exit(3);
}

void waitForEndOfInput() {
    char buffer[64];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--no-register") == 0) {
        say("ready\n");
        waitForEndOfInput();
        return 0;
    }
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--ignore-sigterm") != 0)) {
        std::fprintf(stderr, "usage: %s <bundle-id> [--ignore-sigterm] | --no-register\n", argv[0]);
        return 2;
    }
    if (argc == 3) std::signal(SIGTERM, SIG_IGN);
    orb::SessionBusRunningApplications registry(argv[1]);
    if (!registry.registerOwnBundleIdentifier()) {
        say("failed\n");
        return 1;
    }
    say("registered\n");
    waitForEndOfInput();
    return 0;
}

// Must not compile: each case passes arguments that do not fit the format.
#include "log/Log.h"

int main() {
#if BAD_CASE == 1
    orb::Log::ipc().info("Client %{public}d", "not a number");
#elif BAD_CASE == 2
    orb::Log::ipc().info("Listening on %{public}s", 42);
#elif BAD_CASE == 3
    orb::Log::ipc().info("two %{public}d %{public}d", 1);
#elif BAD_CASE == 4
    orb::Log::ipc().info("none", 1);
#endif
    return 0;
}

// Logs from several threads and returns from main() while they are still
// logging, so that static destruction runs under their feet. Exits 0 when
// nothing the log uses was destroyed while in use.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "log/Log.h"

namespace {

std::atomic<bool> sinkDestroyed{false};
std::atomic<int> threadsLogging{0};

class CountingSink final : public orb::LogSink {
public:
    ~CountingSink() override { sinkDestroyed = true; }
    void write(const orb::LogRecord& record) override {
        if (sinkDestroyed || record.category.empty()) ::_exit(3);
        written.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> written{0};
};

}  // namespace

int main() {
    orb::Log::setSink(std::make_shared<CountingSink>());
    constexpr int kThreads = 4;
    for (int t = 0; t < kThreads; ++t) {
        std::thread([t] {
            bool counted = false;
            for (long i = 0;; ++i) {
                orb::Log::ipc().debug("writer %{public}d line %{public}ld", t, i);
                orb::Log::app().info("still here");
                if (!counted) {
                    counted = true;
                    threadsLogging.fetch_add(1);
                }
            }
        }).detach();
    }
    while (threadsLogging.load() < kThreads) std::this_thread::yield();
    return 0;  // the writers are mid-message while the statics go
}

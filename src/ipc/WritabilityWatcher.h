#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/SocketHandle.h"

namespace orb {

// One thread that waits, with poll(2), until sockets can take more bytes or
// their peers have hung up. The socket server asks it to watch a client whose
// output could not all be written at once; when that socket becomes writable
// (or fails, or is shut down) the watcher stops watching it for that and
// calls `onReady` with it, once per watch(). It also watches a client whose
// receive loop waits (and so reads nothing) for its peer's hang-up, once per
// watchHangUp(). The callback runs on the watcher's thread and should only
// post to the server's executor, which does the work itself. The thread
// sleeps while nothing is watched and nothing changes.
class WritabilityWatcher {
public:
    using Connection = std::shared_ptr<SocketHandle>;
    enum class Event { writable, hungUp };

    WritabilityWatcher(std::string label, std::function<void(const Connection&, Event)> onReady);
    ~WritabilityWatcher();  // ends the thread; nothing is called after it returns
    WritabilityWatcher(const WritabilityWatcher&) = delete;
    WritabilityWatcher& operator=(const WritabilityWatcher&) = delete;

    // Watching holds the connection, so its descriptor stays open meanwhile.
    void watch(const Connection& connection);
    void watchHangUp(const Connection& connection);
    void unwatchHangUp(const Connection& connection);
    // Both watches end.
    void unwatch(const Connection& connection);

    // Connections being watched, and callbacks made so far (for observation).
    std::size_t watchedCount() const;
    std::uint64_t callbacksMade() const { return callbacksMade_.load(); }

private:
    struct Watch {
        Connection connection;
        bool writable = false;
        bool hangUp = false;
    };
    void run();
    void wakeUp();
    void change(const Connection& connection, bool Watch::*what, bool on);

    const std::function<void(const Connection&, Event)> onReady_;
    const int wakeFd_;  // an eventfd that interrupts the poll
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Watch> watched_;  // by connection serial
    bool stopping_ = false;
    std::atomic<std::uint64_t> callbacksMade_{0};
    std::thread thread_;
    std::string label_;
};

}  // namespace orb

/*
 * Runs a poll loop on its own thread over an eventfd and every watched socket. watch(),
 * watchHangUp(), unwatchHangUp() and unwatch() change the map of watches under the mutex and write
 * to the eventfd. That interrupts the poll, and the loop rebuilds its descriptor list from the
 * map. When a socket reports readiness, the loop rechecks its watch under the lock, clears what
 * fired, and calls onReady outside the lock.
 */
#include "ipc/WritabilityWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <cstdint>
#include <optional>
#include <vector>

#include "ipc/ThreadLabel.h"

namespace orb {

WritabilityWatcher::WritabilityWatcher(std::string label,
                                       std::function<void(const Connection&, Event)> onReady)
    : onReady_(std::move(onReady)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      label_(std::move(label)) {
    // Without the eventfd the loop could never be woken, so construction fails with the errno
    // instead.
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] {
        nameCurrentThread(label_);
        run();
    });
}

WritabilityWatcher::~WritabilityWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp();
    // The thread refers to this object, so it is joined, never left running.
    // Its callback only posts, so no thread ever destroys the owner on it.
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
}

void WritabilityWatcher::watch(const Connection& connection) { change(connection, &Watch::writable, true); }

void WritabilityWatcher::watchHangUp(const Connection& connection) { change(connection, &Watch::hangUp, true); }

void WritabilityWatcher::unwatchHangUp(const Connection& connection) {
    change(connection, &Watch::hangUp, false);
}

// `what` selects the flag to set. An entry is created only to turn a flag on and erased once both
// flags are off, so every entry has at least one flag set.
void WritabilityWatcher::change(const Connection& connection, bool Watch::*what, bool on) {
    {
        std::lock_guard lock(mutex_);
        auto it = watched_.find(connection->serial());
        if (it == watched_.end()) {
            if (!on) return;
            it = watched_.emplace(connection->serial(), Watch{connection}).first;
        }
        it->second.*what = on;
        if (!it->second.writable && !it->second.hangUp) watched_.erase(it);
    }
    wakeUp();
}

void WritabilityWatcher::unwatch(const Connection& connection) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = watched_.erase(connection->serial()) > 0;
    }
    // When the serial was not watched nothing changed, so the poll is left undisturbed.
    if (removed) wakeUp();
}

std::size_t WritabilityWatcher::watchedCount() const {
    std::lock_guard lock(mutex_);
    return watched_.size();
}

void WritabilityWatcher::wakeUp() {
    const std::uint64_t one = 1;
    // A full counter is already a pending wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void WritabilityWatcher::run() {
    std::vector<pollfd> fds;
    // These copies keep each SocketHandle, and so its descriptor, alive for the whole poll, even
    // if it is unwatched meanwhile.
    std::vector<Connection> polled;
    for (;;) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        polled.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (const auto& [serial, watch] : watched_) {
                // Without POLLOUT, poll reports only a hang-up or an error.
                fds.push_back(pollfd{watch.connection->fd(), static_cast<short>(watch.writable ? POLLOUT : 0), 0});
                polled.push_back(watch.connection);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            // Reading an eventfd returns its count and resets it to zero, so several writes since
            // the last round cost a single wake-up.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (revents == 0) continue;
            const Connection& connection = polled[i - 1];
            std::optional<Event> event;
            {
                std::lock_guard lock(mutex_);
                auto it = watched_.find(connection->serial());
                // Unwatched meanwhile, or watched anew: then the old readiness still holds.
                if (it != watched_.end()) {
                    Watch& watch = it->second;
                    // A hang-up watch takes precedence. With both flags set, POLLHUP or POLLERR
                    // ends the whole watch as hungUp rather than reporting writable.
                    if (watch.hangUp && (revents & (POLLHUP | POLLERR)) != 0) {
                        event = Event::hungUp;
                        watched_.erase(it);
                    } else if (watch.writable) {
                        event = Event::writable;
                        watch.writable = false;
                        if (!watch.hangUp) watched_.erase(it);
                    }
                }
            }
            if (event) {
                // Called with the mutex released, so a callback may call watch() or unwatch()
                // without deadlocking.
                onReady_(connection, *event);
                callbacksMade_.fetch_add(1);
            }
        }
    }
}

}  // namespace orb

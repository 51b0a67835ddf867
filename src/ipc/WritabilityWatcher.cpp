#include "ipc/WritabilityWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <cstdint>
#include <vector>

#include "ipc/ThreadLabel.h"

namespace orb {

WritabilityWatcher::WritabilityWatcher(std::string label,
                                       std::function<void(const Connection&)> onWritable)
    : onWritable_(std::move(onWritable)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      label_(std::move(label)) {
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

void WritabilityWatcher::watch(const Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        watched_[connection->serial()] = connection;
    }
    wakeUp();
}

void WritabilityWatcher::unwatch(const Connection& connection) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = watched_.erase(connection->serial()) > 0;
    }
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
    std::vector<Connection> polled;
    for (;;) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        polled.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (const auto& [serial, connection] : watched_) {
                fds.push_back(pollfd{connection->fd(), POLLOUT, 0});
                polled.push_back(connection);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const Connection& connection = polled[i - 1];
            bool wasWatched = false;
            {
                std::lock_guard lock(mutex_);
                auto it = watched_.find(connection->serial());
                // Unwatched meanwhile, or watched anew: then the old readiness still holds.
                wasWatched = it != watched_.end() && it->second == connection;
                if (wasWatched) watched_.erase(it);
            }
            if (wasWatched) {
                onWritable_(connection);
                callbacksMade_.fetch_add(1);
            }
        }
    }
}

}  // namespace orb

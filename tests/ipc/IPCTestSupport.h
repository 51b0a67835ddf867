#pragma once
// Helpers for the socket server's tests: a blocking client, a delegate that
// records what it is told, and waiting on conditions with a generous deadline.
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/IPCServer.h"
#include "ipc/IPCServerDelegate.h"

namespace orb::ipctest {

using namespace std::chrono_literals;

// Generous: these wait for threads of the server, also under sanitizers.
inline constexpr auto kPatience = 30s;

// Polls `condition` until it holds or `limit` has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Descriptors open in this process.
inline std::size_t openDescriptorCount() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;  // the directory's own
}

// Stops `server`, lets go of it and waits until nothing holds it: its loops
// have ended, so nothing of it logs into a later case's capture. Then waits
// until no more than `descriptorsBefore` descriptors are open: the last of
// its threads may close a connection after the server itself is gone, and a
// number freed then would change which numbers a later case's clients get.
inline bool endServer(std::shared_ptr<IPCServer>& server, std::size_t descriptorsBefore) {
    if (server) {
        server->stop();
        std::weak_ptr<IPCServer> weak = server;
        server.reset();
        if (!eventually([&] { return weak.expired(); })) return false;
    }
    return eventually([&] { return openDescriptorCount() <= descriptorsBefore; });
}

// The client end of one connection.
class TestClient {
public:
    explicit TestClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 &&
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Takes an already created socket (connected or not).
    struct Adopt {};
    TestClient(int fd, Adopt) : fd_(fd) {}
    ~TestClient() { close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // True once the server has read everything sent so far.
    bool waitUntilConsumed() {
        return eventually([&] {
            int queued = 0;
            return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
        });
    }

    // Each part is one write, sent once the server has read the one before:
    // so each part (up to 4096 bytes) reaches the server as a read of its own.
    bool sendAsSeparateReads(const std::vector<std::string>& parts) {
        for (const auto& part : parts)
            if (!waitUntilConsumed() || !send(part)) return false;
        return waitUntilConsumed();
    }

    // The next line received, without its LF; none on close or time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto lf = inbox_.find('\n'); lf != std::string::npos) {
                std::string line = inbox_.substr(0, lf);
                inbox_.erase(0, lf + 1);
                return line;
            }
            if (!receiveSome(deadline)) return std::nullopt;
        }
    }

    // Everything received until the server closes the connection; `closed`
    // tells whether it did within the limit.
    std::string readUntilClosed(bool& closed, std::chrono::milliseconds limit = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (receiveSome(deadline)) {
        }
        closed = peerClosed_;
        std::string all = std::move(inbox_);
        inbox_.clear();
        return all;
    }

    bool waitForClose(std::chrono::milliseconds limit = kPatience) {
        bool closed = false;
        readUntilClosed(closed, limit);
        return closed;
    }

private:
    // Reads what is there, waiting until `deadline`; false on close or time-out.
    bool receiveSome(std::chrono::steady_clock::time_point deadline) {
        if (peerClosed_ || fd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            peerClosed_ = true;
            return false;
        }
        inbox_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string inbox_;
    bool peerClosed_ = false;
};

// Keeps every callback of the server, in order.
class RecordingDelegate : public IPCServerDelegate {
public:
    struct Message {
        std::string line;
        int fd;
    };
    struct Record {
        int started = 0;
        int stopped = 0;
        std::vector<int> accepted;
        std::vector<Message> messages;

        std::vector<std::string> linesFrom(int fd) const {
            std::vector<std::string> lines;
            for (const auto& m : messages)
                if (m.fd == fd) lines.push_back(m.line);
            return lines;
        }
    };

    // Optional reactions, set before the server starts; they run on the server's executor.
    std::function<void(int fd)> onAccept;
    std::function<void(IPCServer&, const std::string&, int fd)> onMessage;

    void serverDidStart() override { change([](Record& r) { ++r.started; }); }
    void serverDidStop() override { change([](Record& r) { ++r.stopped; }); }
    void serverDidAcceptClient(int fd) override {
        change([fd](Record& r) { r.accepted.push_back(fd); });
        if (onAccept) onAccept(fd);
    }
    void server(IPCServer& server, const std::string& line, int fd) override {
        change([&](Record& r) { r.messages.push_back({line, fd}); });
        if (onMessage) onMessage(server, line, fd);
    }

    Record record() const {
        std::lock_guard lock(mutex_);
        return record_;
    }

    // Waits until `condition` holds for the record.
    bool waitFor(const std::function<bool(const Record&)>& condition,
                 std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(record_); });
    }

private:
    template <class F>
    void change(F f) {
        {
            std::lock_guard lock(mutex_);
            f(record_);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Record record_;
};

// Counts the server's requests for the application's termination.
class TerminationRecorder {
public:
    std::function<void()> request() {
        return [this] {
            {
                std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        };
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitForAtLeast(int n, std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace orb::ipctest

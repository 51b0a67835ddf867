#pragma once
#include <atomic>
#include <cstdint>

namespace orb {

// A socket descriptor shared by the server's state and the one loop that
// blocks on it. shutDown() marks the socket as ended and wakes that loop (on
// Linux, closing alone wakes no thread blocked in accept or recv); the
// descriptor itself is closed when the last holder lets go, so its number
// cannot pass to a newer connection while the old loop might still use it.
class SocketHandle {
public:
    SocketHandle(int fd, std::uint64_t serial) : fd_(fd), serial_(serial) {}
    ~SocketHandle();
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    int fd() const { return fd_; }
    // Tells this connection apart from a later one given the same number.
    std::uint64_t serial() const { return serial_; }

    void shutDown();
    bool isShutDown() const { return shutDown_.load(std::memory_order_acquire); }

private:
    const int fd_;
    const std::uint64_t serial_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace orb

#pragma once
// What the socket server's benchmarks share: a log sink that drops
// everything, a socket path of their own and a connected client.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/Log.h"

namespace orb::benchsupport {

class DropSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

// A fresh directory under /tmp with the socket path inside it.
inline std::string tempSocketPath() {
    char pattern[] = "/tmp/orb-bench-XXXXXX";
    return std::string(::mkdtemp(pattern)) + "/orb.sock";
}

inline void removeSocketPath(const std::string& path) {
    ::unlink(path.c_str());
    ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

inline int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
    return fd;
}

// Blocks until the socket has taken every byte, or gives up on an error.
inline void sendAll(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace orb::benchsupport

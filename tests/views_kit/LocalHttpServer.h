#pragma once
#include <QString>
#include <QUrl>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orb::kit::test {

// A small HTTP/1.0 server on 127.0.0.1 with fixed answers per path (404 for
// others); "/slow" and held answers come only once the test releases them, so
// a slow server costs the test no waiting. A body may also never end: sent as
// fast as the client takes it, or a byte a second, both without a length.
// One thread per connection, all joined on destruction; connections still
// open then are shut down first, for a client may keep one open and idle (Qt
// keeps unused connections for two minutes) and its thread would wait for it.
class LocalHttpServer {
public:
    enum class Body { whole, held, endless, trickle };
    struct Answer {
        int status;
        std::string body;
        Body kind = Body::whole;
    };

    LocalHttpServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LocalHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        release();
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);  // not held while joining: a worker may still want it
            // Still open: a worker takes its descriptor out of the set before closing it.
            for (const int fd : open_) shutdown(fd, SHUT_RDWR);
            workers.swap(workers_);
        }
        for (auto& t : workers) t.join();
    }

    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    // Names this server: a later server may get the same port, and the
    // process's image cache must not answer for it with an earlier test's picture.
    QUrl url(const std::string& path) const {
        return QUrl(QString("http://127.0.0.1:%1%2?server=%3")
                        .arg(port_)
                        .arg(QString::fromStdString(path))
                        .arg(instance_));
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    // Requests for `path` whose answer has been sent (or refused) and whose connection is closed.
    int answered(const std::string& path) {
        std::lock_guard lock(mutex_);
        return answered_[path];
    }
    // Connections accepted and not yet closed.
    int openConnections() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(open_.size());
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            open_.insert(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const auto start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        Answer answer{404, "not found"};
        {
            std::unique_lock lock(mutex_);
            ++hits_[path];
            if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
            if (path == "/slow" || answer.kind == Body::held) cv_.wait(lock, [this] { return released_; });
        }
        if (answer.kind == Body::endless || answer.kind == Body::trickle) {
            serveWithoutEnd(fd, answer.kind);
        } else {
            const std::string head = "HTTP/1.0 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                                     std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
            sendAll(fd, head + answer.body);
        }
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        close(fd);
        ++answered_[path];
    }

    static bool sendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Until the client hangs up or the server stops.
    void serveWithoutEnd(int fd, Body kind) {
        if (!sendAll(fd, "HTTP/1.0 200 X\r\nContent-Type: image/png\r\n\r\n")) return;
        const std::string chunk(kind == Body::endless ? 64 * 1024 : 1, '\x89');
        while (sendAll(fd, chunk)) {
            if (kind == Body::endless) {
                if (stopping_) return;
                continue;
            }
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::seconds(1), [this] { return bool(stopping_); })) return;
        }
    }

    static int nextInstance() {
        static std::atomic<int> count{0};
        return ++count;
    }

    const int instance_ = nextInstance();
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::thread> workers_;
    std::set<int> open_;  // connections not yet closed by their worker
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> hits_;
    std::map<std::string, int> answered_;
};

}  // namespace orb::kit::test

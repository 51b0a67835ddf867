#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "views/kit/ImageLoader.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

QByteArray pngBytes(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small HTTP/1.0 server on 127.0.0.1 with fixed answers per path; "/slow"
// answers only once the test releases it. One thread per connection.
class LocalHttpServer {
public:
    struct Answer {
        int status;
        std::string body;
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
        release();
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
        std::lock_guard lock(mutex_);
        for (auto& t : workers_) t.join();
    }

    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    QUrl url(const std::string& path) const {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path)));
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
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
        const std::string path = request.substr(start, request.find(' ', start) - start);
        Answer answer{404, "not found"};
        {
            std::unique_lock lock(mutex_);
            ++hits_[path];
            if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
            if (path == "/slow") cv_.wait(lock, [this] { return released_; });
        }
        const std::string head = "HTTP/1.0 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                                 std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::string all = head + answer.body;
        std::size_t sent = 0;
        while (sent < all.size()) {
            const ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::thread> workers_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> hits_;
};

// Runs the event loop until `done` holds (network and worker answers arrive
// through it); fails after a generous bound instead of hanging.
template <class Pred>
bool runUntil(Pred done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ImageLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::app(); }
    void SetUp() override {
        server.set("/ok.png", {200, pngBytes(QSize(7, 5), Qt::red).toStdString()});
        server.set("/other.png", {200, pngBytes(QSize(3, 3), Qt::blue).toStdString()});
        server.set("/garbage.png", {200, std::string("\x89PNG not really an image \x01\x02\x03")});
        server.set("/slow", {200, pngBytes(QSize(4, 4), Qt::green).toStdString()});
    }

    struct Outcome {
        bool called = false;
        ImageResult result;
    };
    Outcome load(ImageLoader& loader, const QUrl& url) {
        Outcome out;
        QObject context;
        loader.load(url, &context, [&](const ImageResult& r) {
            out.called = true;
            out.result = r;
        });
        EXPECT_TRUE(runUntil([&] { return out.called; }));
        return out;
    }

    LocalHttpServer server;
};

TEST_F(ImageLoaderTest, PhasesFromHttpAnswers) {
    struct Case {
        std::string path;
        ImagePhase phase;
        QSize size;
    };
    const Case cases[] = {
        {"/ok.png", ImagePhase::success, QSize(7, 5)},
        {"/missing.png", ImagePhase::failure, QSize(0, 0)},  // 404
        {"/garbage.png", ImagePhase::failure, QSize(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ImageLoader loader;
        const auto out = load(loader, server.url(c.path));
        ASSERT_TRUE(out.called);
        EXPECT_EQ(out.result.phase, c.phase);
        EXPECT_EQ(out.result.image.size(), c.size);
        EXPECT_EQ(server.hits(c.path), 1);
    }
}

TEST_F(ImageLoaderTest, SuccessIsCachedAndAnsweredAtOnce) {
    ImageLoader loader;
    ASSERT_EQ(load(loader, server.url("/ok.png")).result.phase, ImagePhase::success);
    bool answered = false;
    QObject context;
    loader.load(server.url("/ok.png"), &context, [&](const ImageResult& r) {
        answered = r.phase == ImagePhase::success && r.image.size() == QSize(7, 5);
    });
    EXPECT_TRUE(answered);  // before returning: no empty flash on a rebuilt view
    EXPECT_EQ(loader.fetchCount(), 1);
    EXPECT_EQ(server.hits("/ok.png"), 1);
    // Failures are not cached: the next view asks again.
    load(loader, server.url("/missing.png"));
    load(loader, server.url("/missing.png"));
    EXPECT_EQ(server.hits("/missing.png"), 2);
}

TEST_F(ImageLoaderTest, CacheKeepsOnlyTheMostRecent) {
    ImageLoader loader(1);
    load(loader, server.url("/ok.png"));
    load(loader, server.url("/other.png"));
    EXPECT_FALSE(loader.cached(server.url("/ok.png")).has_value());
    EXPECT_TRUE(loader.cached(server.url("/other.png")).has_value());
    EXPECT_EQ(loader.cacheSize(), 1u);
}

TEST_F(ImageLoaderTest, SlowServerNeverBlocksTheMainThread) {
    ImageLoader loader;
    QObject context;
    bool done = false;
    ImageResult result;
    loader.load(server.url("/slow"), &context, [&](const ImageResult& r) {
        done = true;
        result = r;
    });
    // The main loop keeps turning while the server holds the answer back.
    int turns = 0;
    std::function<void()> turn = [&] {
        if (++turns < 50) QTimer::singleShot(0, turn);
    };
    QTimer::singleShot(0, turn);
    ASSERT_TRUE(runUntil([&] { return turns >= 50 && server.hits("/slow") == 1; }));
    EXPECT_FALSE(done);
    server.release();
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(result.phase, ImagePhase::success);
    EXPECT_EQ(result.image.size(), QSize(4, 4));
}

TEST_F(ImageLoaderTest, OneFetchForConcurrentRequestsAndNoAnswerToAGoneContext) {
    ImageLoader loader;
    int answers = 0;
    auto gone = std::make_unique<QObject>();
    QObject stays;
    loader.load(server.url("/ok.png"), gone.get(), [&](const ImageResult&) { answers += 100; });
    loader.load(server.url("/ok.png"), &stays, [&](const ImageResult&) { answers += 1; });
    gone.reset();
    ASSERT_TRUE(runUntil([&] { return answers > 0; }));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(loader.fetchCount(), 1);
}

TEST_F(ImageLoaderTest, FileAddresses) {
    QTemporaryDir dir;
    const QString good = dir.filePath("pic.png");
    QImage(9, 2, QImage::Format_ARGB32).save(good);
    const QString bad = dir.filePath("bad.png");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    ImageLoader loader;
    auto ok = load(loader, QUrl::fromLocalFile(good));
    EXPECT_EQ(ok.result.phase, ImagePhase::success);
    EXPECT_EQ(ok.result.image.size(), QSize(9, 2));
    EXPECT_EQ(load(loader, QUrl::fromLocalFile(bad)).result.phase, ImagePhase::failure);
    EXPECT_EQ(load(loader, QUrl::fromLocalFile(dir.filePath("none.png"))).result.phase, ImagePhase::failure);
}

TEST_F(ImageLoaderTest, AddressesThatCannotLoadFailAtOnce) {
    ImageLoader loader;
    for (const QUrl& url : {QUrl(), QUrl("ftp://example.com/a.png"), QUrl("not a url")}) {
        SCOPED_TRACE(url.toString().toStdString());
        ImagePhase phase = ImagePhase::empty;
        loader.load(url, nullptr, [&](const ImageResult& r) { phase = r.phase; });
        EXPECT_EQ(phase, ImagePhase::failure);
    }
    EXPECT_EQ(loader.fetchCount(), 0);
}

TEST_F(ImageLoaderTest, AsyncImageGoesFromEmptyToItsPhase) {
    ImageLoader loader;
    int changes = 0;
    AsyncImage image([&] { ++changes; }, &loader);
    EXPECT_EQ(image.phase(), ImagePhase::empty);
    image.setUrl(server.url("/ok.png"));
    EXPECT_EQ(image.phase(), ImagePhase::empty);
    ASSERT_TRUE(runUntil([&] { return image.phase() != ImagePhase::empty; }));
    EXPECT_EQ(image.phase(), ImagePhase::success);
    EXPECT_EQ(changes, 1);
    // A new address starts over; the stale answer of the old one is dropped.
    image.setUrl(server.url("/missing.png"));
    EXPECT_EQ(image.phase(), ImagePhase::empty);
    ASSERT_TRUE(runUntil([&] { return image.phase() != ImagePhase::empty; }));
    EXPECT_EQ(image.phase(), ImagePhase::failure);
    // The same address again, from the cache: success at once.
    image.setUrl(server.url("/ok.png"));
    EXPECT_EQ(image.phase(), ImagePhase::success);
}

}  // namespace
}  // namespace orb::kit

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "views/kit/ImageLoader.h"
#include "KitTestSupport.h"
#include "LocalHttpServer.h"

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

    test::LocalHttpServer server;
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

TEST_F(ImageLoaderTest, LoaderEndedMidLoadAnswersNobody) {
    bool called = false;
    {
        ImageLoader loader;
        loader.load(server.url("/slow"), nullptr, [&](const ImageResult&) { called = true; });
        ASSERT_TRUE(runUntil([&] { return server.hits("/slow") == 1; }));
    }
    server.release();
    ASSERT_TRUE(runUntil([&] { return server.answered("/slow") == 1; }));
    // The answer was sent before a later load starts; the event loop runs on until that one is answered.
    ImageLoader later;
    EXPECT_EQ(load(later, server.url("/ok.png")).result.phase, ImagePhase::success);
    EXPECT_FALSE(called);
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

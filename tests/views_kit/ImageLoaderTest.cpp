/*
 * Checks ImageLoader and AsyncImage against a local HTTP server and temporary files. It covers how
 * answers map to phases, caching of successes only, one shared fetch per address, callbacks
 * skipped for destroyed contexts, limits on size, time, pixel count and concurrency, and decoding
 * huge pictures straight to the requested size. Answers arrive through the Qt event loop, so
 * runUntil pumps it with a deadline. A ManualScheduler stands in as the loader's clock wherever a
 * time limit has to be driven by hand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "support/ManualScheduler.h"
#include "log/CapturingLogSink.h"
#include "views/kit/ImageLoader.h"
#include "KitTestSupport.h"
#include "LocalHttpServer.h"

namespace orb::kit {
namespace {

// Encodes a filled image of the given size as PNG bytes in memory.
QByteArray pngBytes(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Like pngBytes, but for any format QImageWriter knows, optionally written progressively.
QByteArray encoded(const QImage& image, const char* format, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Bitwise CRC-32 in the reflected form PNG chunks carry: start from all ones, process each byte
// low bit first, and invert the result.
std::uint32_t crc32(const char* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header (with a valid checksum) claims `width` x `height`.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // A real 2 x 2 PNG is used as the base, so only the header's width and height, and its
    // checksum, differ from a decodable file.
    QByteArray png = pngBytes(QSize(2, 2), Qt::red);
    auto put = [&](int at, quint32 v) {
        // Writes v big-endian, most significant byte first, as PNG stores its integers.
        for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    // After the 8-byte signature come the IHDR length (4 bytes) and the type "IHDR" at offset 12.
    // Width is at 16 and height at 20, and the 13 data bytes end at 29, where the chunk's CRC
    // sits.
    put(16, width);
    put(20, height);
    put(29, crc32(png.constData() + 12, 17));  // over "IHDR" and its 13 bytes
    return png;
}

// The peak resident size in kB since the last reset (the kernel's high-water mark).
long residentPeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// Starts a new high-water mark at the present resident size.
bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

// Runs the event loop until `done` holds (network and worker answers arrive
// through it); fails after a generous bound instead of hanging.
template <class Pred>
bool runUntil(Pred done) {
    // A 20-second bound, checked between event batches of at most 20 ms each.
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
    // Each test gets fresh routes. The garbage body starts with PNG-like bytes but does not
    // decode, and /slow holds its answer back until server.release().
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
    // Waits for the callback to run. The context lives only inside this call, and out is captured
    // by reference, so the callback must have run before returning.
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

// A client may open a connection and never use it (Qt keeps such a one for
// two minutes): the server's end must not wait for the client to hang up.
TEST(LocalHttpServerTest, EndsWhileAClientHoldsAnIdleConnection) {
    // A raw socket, so the client's end stays open and idle for as long as the test wants.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    {
        test::LocalHttpServer server;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(server.url("/").port()));
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Accepted: its worker now waits for a request that never comes.
        ASSERT_TRUE(runUntil([&] { return server.openConnections() == 1; }));
    }
    char byte;
    // A read of 0 bytes is end of file: the server closed its end even though the client never
    // sent anything.
    EXPECT_EQ(read(client, &byte, 1), 0);  // the server hung up
    close(client);
}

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
        // A fresh loader for each case, so no cached answer hides a fetch and each path is hit
        // exactly once.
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
    // The second load came from the cache, so the loader fetched and the server answered only
    // once.
    EXPECT_EQ(loader.fetchCount(), 1);
    EXPECT_EQ(server.hits("/ok.png"), 1);
    // Failures are not cached: the next view asks again.
    load(loader, server.url("/missing.png"));
    load(loader, server.url("/missing.png"));
    EXPECT_EQ(server.hits("/missing.png"), 2);
}

TEST_F(ImageLoaderTest, CacheKeepsOnlyTheMostRecent) {
    // With room for one entry, the second success evicts the first.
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
    // Each turn queues the next through a zero timer, so 50 turns prove the event loop kept
    // running while the fetch waited.
    std::function<void()> turn = [&] {
        if (++turns < 50) QTimer::singleShot(0, turn);
    };
    QTimer::singleShot(0, turn);
    ASSERT_TRUE(runUntil([&] { return turns >= 50 && server.hits("/slow") == 1; }));
    // The server got the request but has not answered, so no callback yet.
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
    // Two loads of one address while the first is in flight share a single fetch.
    loader.load(server.url("/ok.png"), gone.get(), [&](const ImageResult&) { answers += 100; });
    loader.load(server.url("/ok.png"), &stays, [&](const ImageResult&) { answers += 1; });
    gone.reset();
    ASSERT_TRUE(runUntil([&] { return answers > 0; }));
    // 1, not 101: the callback tied to the destroyed context is dropped, while the other still
    // runs.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(loader.fetchCount(), 1);
}

TEST_F(ImageLoaderTest, LoaderEndedMidLoadAnswersNobody) {
    bool called = false;
    {
        ImageLoader loader;
        // A null context; the loader is destroyed before the answer comes.
        loader.load(server.url("/slow"), nullptr, [&](const ImageResult&) { called = true; });
        ASSERT_TRUE(runUntil([&] { return server.hits("/slow") == 1; }));
    }
    server.release();
    ASSERT_TRUE(runUntil([&] { return server.answered("/slow") == 1; }));
    // The answer was sent before a later load starts; the event loop runs on until that one is answered.
    ImageLoader later;
    // This load keeps the event loop running until its own answer arrives, by which time the
    // earlier answer has been processed too.
    EXPECT_EQ(load(later, server.url("/ok.png")).result.phase, ImagePhase::success);
    EXPECT_FALSE(called);
}

TEST_F(ImageLoaderTest, FileAddresses) {
    QTemporaryDir dir;
    const QString good = dir.filePath("pic.png");
    // The pixel values do not matter; only the decoded size 9 x 2 is checked.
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
    // A missing file fails just as an undecodable one does.
    EXPECT_EQ(load(loader, QUrl::fromLocalFile(dir.filePath("none.png"))).result.phase, ImagePhase::failure);
}

TEST_F(ImageLoaderTest, AddressesThatCannotLoadFailAtOnce) {
    ImageLoader loader;
    // An empty URL, an unsupported scheme and an unparsable string each fail inside load, before
    // it returns, and start no fetch.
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
    // The callback counts phase changes; the loader is passed in so its cache is shared across
    // addresses.
    AsyncImage image([&] { ++changes; }, &loader);
    EXPECT_EQ(image.phase(), ImagePhase::empty);
    image.setUrl(server.url("/ok.png"));
    // Loading is asynchronous, so setUrl alone leaves the phase empty.
    EXPECT_EQ(image.phase(), ImagePhase::empty);
    ASSERT_TRUE(runUntil([&] { return image.phase() != ImagePhase::empty; }));
    EXPECT_EQ(image.phase(), ImagePhase::success);
    // Going from empty to success notifies exactly once.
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

// Addresses that must fail on their own limit, with one warning naming the
// address and the limit, and never hold up the main thread or the loader.
TEST_F(ImageLoaderTest, HostileAddressesFailOnTheirLimit) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);  // nobody ever writes it
    const QString sparse = dir.filePath("huge-file.png");
    {
        const int fd = ::open(QFile::encodeName(sparse).constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte over 16 MiB (16777216) without writing any data, because the file is sparse.
        ASSERT_EQ(::ftruncate(fd, 16 * 1024 * 1024 + 1), 0);
        ::close(fd);
    }
    const QString claims = dir.filePath("claims.png");
    {
        QFile f(claims);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 100000 x 100000 is 10^10 pixels, far over the 64000000 allowed for this file.
        f.write(pngClaiming(100000, 100000));
    }
    {
        // Progressive JPEG is decoded whole before scaling: a lower limit.
        QImage wide(2500, 2500, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        // 2500 x 2500 is 6250000 pixels, over the lower progressive-JPEG limit of 4000000.
        server.set("/progressive.jpg", {200, encoded(wide, "jpeg", true).toStdString()});
    }
    server.set("/endless", {200, "", test::LocalHttpServer::Body::endless});
    server.set("/trickle", {200, "", test::LocalHttpServer::Body::trickle});

    struct Case {
        QUrl url;
        QString limit;
        bool waitsForTheClock;
    };
    // Each case names the exact phrase its warning must contain; only the trickle case depends on
    // the clock.
    const Case cases[] = {
        {QUrl::fromLocalFile(fifo), "not a regular file", false},
        {QUrl::fromLocalFile("/dev/zero"), "not a regular file", false},
        {QUrl::fromLocalFile(dir.path()), "not a regular file", false},
        {QUrl::fromLocalFile(sparse), "larger than 16777216 bytes", false},
        {server.url("/endless"), "larger than 16777216 bytes", false},
        {server.url("/trickle"), "not done within 30 s", true},
        {QUrl::fromLocalFile(claims), "its header claims 100000 x 100000 pixels, more than 64000000", false},
        {server.url("/progressive.jpg"), "its header claims 2500 x 2500 pixels, more than 4000000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        // A capture for each case, so each URL's warnings are counted alone.
        ScopedLogCapture capture;
        auto clock = std::make_shared<ManualScheduler>();
        // The ManualScheduler is the loader's clock, so the 30-second limit only passes when the
        // test advances it.
        ImageLoader loader(32, nullptr, ImageLimits{}, clock);
        QObject context;
        std::optional<ImagePhase> phase;
        // A target size of 64 x 64 is requested.
        loader.load(c.url, QSize(64, 64), &context, [&](const ImageResult& r) { phase = r.phase; });
        // Even local files answer only later, never during load.
        EXPECT_FALSE(phase.has_value());
        if (c.waitsForTheClock) {
            // Bytes keep coming, a second apart; only the fetch's total time ends it.
            ASSERT_TRUE(runUntil([&] { return server.hits("/trickle") == 1; }));
            // 29.9 s is just under the limit; the following 0.1 s reaches 30 s and must end the
            // fetch.
            clock->advance(29.9);
            QCoreApplication::processEvents();
            EXPECT_FALSE(phase.has_value());
            clock->advance(0.1);
        }
        ASSERT_TRUE(runUntil([&] { return phase.has_value(); }));
        EXPECT_EQ(*phase, ImagePhase::failure);
        std::vector<std::string> warnings;
        for (const auto& r : capture->records())
            if (r.message.find("Attendee picture") != std::string::npos) warnings.push_back(r.message);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.url.toString().toStdString()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.limit.toStdString()), std::string::npos) << warnings[0];
        // A failed fetch must not keep a running slot.
        EXPECT_EQ(loader.runningCount(), 0);
    }
}

// Profile pictures of 5600 x 5600 pixels in small files: each is decoded
// straight to the avatar's pixels, so eight of them cost a few MB, not 1 GB.
TEST_F(ImageLoaderTest, HugePicturesAreDecodedToTheirDrawnSize) {
    {
        QImage big(5600, 5600, QImage::Format_RGB32);
        big.fill(QColor(200, 120, 40));
        // A stripe every 40 rows keeps the PNG under 1 MB. Decoded whole, each image would be 5600
        // * 5600 * 4 bytes, about 125 MB, and eight of them about 1 GB.
        for (int y = 0; y < big.height(); y += 40)
            for (int x = 0; x < big.width(); ++x) big.setPixel(x, y, qRgb(20, 40, 200));
        const std::string png = encoded(big, "png").toStdString();
        ASSERT_LT(png.size(), 1024u * 1024u);
        for (int i = 0; i < 8; ++i) server.set("/big" + std::to_string(i) + ".png", {200, png});
    }
    ImageLoader loader;
    // The high-water mark is reset just before the loads, so the difference below covers only the
    // decoding.
    ASSERT_TRUE(resetResidentPeak());
    const long before = residentPeakKb();
    ASSERT_GT(before, 0);
    QObject context;
    std::vector<ImageResult> results;
    for (int i = 0; i < 8; ++i)
        loader.load(server.url("/big" + std::to_string(i) + ".png"), QSize(64, 64), &context,
                    [&](const ImageResult& r) { results.push_back(r); });
    ASSERT_TRUE(runUntil([&] { return results.size() == 8; }));
    const long grown = residentPeakKb() - before;
    for (const auto& r : results) {
        EXPECT_EQ(r.phase, ImagePhase::success);
        EXPECT_EQ(r.image.size(), QSize(64, 64));
    }
    // 40 MB for eight pictures is only possible if none is ever decoded at full size.
    EXPECT_LT(grown, 40 * 1024) << "peak resident size grew by " << grown << " kB";
}

// However many avatars ask, a handful of fetches run; the rest wait, and a
// fetch whose avatars are all gone is cancelled and makes room.
TEST_F(ImageLoaderTest, AHandfulAtOnceAndFetchesForGoneAvatarsAreCancelled) {
    const std::string png = pngBytes(QSize(3, 3), Qt::blue).toStdString();
    const auto path = [](int i) { return "/held" + std::to_string(i); };
    // Held bodies keep every fetch running until server.release().
    for (int i = 0; i < 10; ++i) server.set(path(i), {200, png, test::LocalHttpServer::Body::held});
    ImageLoader loader(32, nullptr, ImageLimits{}, std::make_shared<ManualScheduler>());
    const int handful = loader.limits().maxConcurrent;
    // The default limit lets four fetches run at once.
    ASSERT_EQ(handful, 4);
    std::vector<std::unique_ptr<QObject>> contexts;
    std::vector<int> answered(10, 0);
    for (int i = 0; i < 10; ++i) {
        contexts.push_back(std::make_unique<QObject>());
        loader.load(server.url(path(i)), contexts.back().get(), [&answered, i](const ImageResult&) { ++answered[std::size_t(i)]; });
    }
    // The split is decided inside load: four running and six waiting before any event is
    // processed.
    EXPECT_EQ(loader.runningCount(), 4);
    EXPECT_EQ(loader.queuedCount(), 6);
    ASSERT_TRUE(runUntil([&] { return server.hits(path(0)) + server.hits(path(1)) + server.hits(path(2)) + server.hits(path(3)) == 4; }));
    for (int i = 4; i < 10; ++i) EXPECT_EQ(server.hits(path(i)), 0);

    // The first four avatars leave, and so does the last, still waiting.
    for (int i : {0, 1, 2, 3, 9}) contexts[std::size_t(i)].reset();
    ASSERT_TRUE(runUntil([&] { return loader.queuedCount() == 1; }));
    EXPECT_EQ(loader.runningCount(), 4);
    ASSERT_TRUE(runUntil([&] { return server.hits(path(4)) + server.hits(path(5)) + server.hits(path(6)) + server.hits(path(7)) == 4; }))
        << server.hits(path(4)) << server.hits(path(5)) << server.hits(path(6)) << server.hits(path(7)) << server.hits(path(8));

    server.release();
    // After release, each of 4 to 8 is answered once.
    ASSERT_TRUE(runUntil([&] { return answered[4] + answered[5] + answered[6] + answered[7] + answered[8] == 5; }));
    EXPECT_EQ(server.hits(path(8)), 1);
    EXPECT_EQ(server.hits(path(9)), 0);
    for (int i : {0, 1, 2, 3, 9}) EXPECT_EQ(answered[std::size_t(i)], 0);
    // Nine fetches: 0 to 8 were started, and 9 was cancelled before it ever ran.
    EXPECT_EQ(loader.fetchCount(), 9);
    EXPECT_EQ(loader.runningCount(), 0);
}

}  // namespace
}  // namespace orb::kit

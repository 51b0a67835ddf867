#pragma once
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Scheduler.h"

namespace orb::kit {

enum class ImagePhase { empty, success, failure };

struct ImageResult {
    ImagePhase phase = ImagePhase::empty;
    QImage image;  // set in success
};

// What one picture may cost. A picture that breaks a limit is a failed load.
struct ImageLimits {
    // Bytes of one picture, whatever the scheme.
    std::int64_t maxBytes = 16 * 1024 * 1024;
    // From the start of a fetch to its decoded image, however slowly bytes come.
    double maxSeconds = 30;
    // Pixels a header may claim. Formats decoded row by row (PNG without
    // interlacing, sequential JPEG) never hold the full size and may claim up
    // to `maxStreamedPixels`; every other one is decoded whole first.
    std::int64_t maxStreamedPixels = 64'000'000;
    std::int64_t maxWholePixels = 4'000'000;
    // Fetches (reading and decoding) under way at once; the rest wait.
    int maxConcurrent = 4;
};

// Loads http, https and file pictures away from the main thread: network
// replies live on a thread of their own, files are read and every picture is
// decoded on worker threads, and only results come back to the main thread.
// Each picture is decoded straight to the pixel size it is drawn at. Decoded
// pictures stay in a small cache, so asking again answers at once.
class ImageLoader final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const ImageResult&)>;

    // Deadlines run on `scheduler` (the main thread's clock when none is given).
    explicit ImageLoader(std::size_t cacheCapacity = 32, QObject* parent = nullptr, ImageLimits limits = {},
                         std::shared_ptr<Scheduler> scheduler = nullptr);
    ~ImageLoader() override;

    // The process's loader (main thread).
    static ImageLoader& shared();

    // Calls `done` once on the main thread with success or failure, unless
    // `context` is destroyed first; when every context waiting for a fetch is
    // gone, the fetch is cancelled. The image is scaled down, keeping its
    // aspect, until it just covers `pixelSize` (an empty size keeps the
    // picture's own size). A cached image is answered before returning.
    void load(const QUrl& url, QSize pixelSize, QObject* context, Callback done);
    void load(const QUrl& url, QObject* context, Callback done) { load(url, QSize(), context, std::move(done)); }

    // The cached image of `url` at `pixelSize`, if any.
    std::optional<QImage> cached(const QUrl& url, QSize pixelSize = QSize()) const;
    std::size_t cacheSize() const { return order_.size(); }
    // Fetches started over the network or the file system (not cache hits).
    int fetchCount() const { return fetches_; }
    // Fetches under way, and fetches waiting for a free place.
    int runningCount() const { return started_; }
    int queuedCount() const { return int(queue_.size()); }
    const ImageLimits& limits() const { return limits_; }

    // A finished fetch: the image, or (for a limit broken) what the warning names.
    struct Outcome {
        QImage image;
        QString brokenLimit;
    };

private:
    struct Waiter {
        QPointer<QObject> context;
        bool hadContext;
        Callback done;
    };
    struct Fetch {
        std::uint64_t id = 0;
        QUrl url;
        QSize pixelSize;
        bool started = false;
        std::shared_ptr<Timer> deadline;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    class Network;

    void startQueued();
    void start(const QString& key, Fetch& fetch);
    void fetched(const QString& key, std::uint64_t id, std::shared_ptr<QByteArray> bytes, const QString& brokenLimit);
    void finish(const QString& key, std::uint64_t id, const Outcome& outcome);
    void cancel(const QString& key);
    void pruneWaiters(const QString& key);
    void remember(const QString& key, const QImage& image);

    ImageLimits limits_;
    std::shared_ptr<Scheduler> scheduler_;
    QHash<QString, std::vector<Waiter>> waiting_;
    QHash<QString, Fetch> fetchesByKey_;  // queued and started
    std::deque<QString> queue_;           // keys not started yet, oldest first
    int started_ = 0;
    QHash<QString, QImage> cache_;
    std::list<QString> order_;  // least recently used first
    std::size_t capacity_;
    int fetches_ = 0;
    std::uint64_t nextId_ = 1;
    // Reading files and decoding; waited for on destruction, so none outlives the loader.
    QThreadPool workers_;
    // The network replies, on a thread of their own; stopped before the workers.
    std::unique_ptr<Network> network_;
};

// The phase of one image address as a view shows it: empty until the load
// answers; a new address (or pixel size) starts over.
class AsyncImage {
public:
    explicit AsyncImage(std::function<void()> onChange = {}, ImageLoader* loader = nullptr);
    ~AsyncImage();
    // Starts loading when the address differs from the last one; an empty
    // or invalid address is a failure.
    void setUrl(const QUrl& url, QSize pixelSize = QSize());
    const QUrl& url() const { return url_; }
    ImagePhase phase() const { return result_.phase; }
    const QImage& image() const { return result_.image; }

private:
    ImageLoader* loader_;
    std::function<void()> onChange_;
    QUrl url_;
    QSize pixelSize_;
    ImageResult result_;
    std::unique_ptr<QObject> context_;  // one per request, so stale answers are dropped
    bool inSetUrl_ = false;
};

}  // namespace orb::kit

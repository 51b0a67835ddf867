#pragma once
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace orb::kit {

enum class ImagePhase { empty, success, failure };

struct ImageResult {
    ImagePhase phase = ImagePhase::empty;
    QImage image;  // set in success
};

// Loads http, https and file images without blocking the main thread: the
// bytes arrive through Qt Network, the decoding runs on a worker thread, the
// result comes back on the main thread. Successful images stay in a small
// cache, so asking again for the same address answers at once.
class ImageLoader final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const ImageResult&)>;

    explicit ImageLoader(std::size_t cacheCapacity = 32, QObject* parent = nullptr);
    ~ImageLoader() override;

    // The process's loader (main thread).
    static ImageLoader& shared();

    // Calls `done` once on the main thread with success or failure, unless
    // `context` is destroyed first. A cached image is answered before returning.
    void load(const QUrl& url, QObject* context, Callback done);

    // The cached image of `url`, if any.
    std::optional<QImage> cached(const QUrl& url) const;
    std::size_t cacheSize() const { return order_.size(); }
    // Fetches started over the network or the file system (not cache hits).
    int fetchCount() const { return fetches_; }

private:
    struct Waiter {
        QPointer<QObject> context;
        bool hadContext;
        Callback done;
    };
    void finish(const QString& key, const ImageResult& result);
    void remember(const QString& key, const QImage& image);

    QNetworkAccessManager* network_;
    QHash<QString, std::vector<Waiter>> waiting_;
    QHash<QString, QImage> cache_;
    std::list<QString> order_;  // least recently used first
    std::size_t capacity_;
    int fetches_ = 0;
    // The decoding threads; waited for on destruction, so none outlives the loader.
    QThreadPool decoders_;
};

// The phase of one image address as a view shows it: empty until the load
// answers; a new address starts over.
class AsyncImage {
public:
    explicit AsyncImage(std::function<void()> onChange = {}, ImageLoader* loader = nullptr);
    ~AsyncImage();
    // Starts loading when the address differs from the last one; an empty
    // or invalid address is a failure.
    void setUrl(const QUrl& url);
    const QUrl& url() const { return url_; }
    ImagePhase phase() const { return result_.phase; }
    const QImage& image() const { return result_.image; }

private:
    ImageLoader* loader_;
    std::function<void()> onChange_;
    QUrl url_;
    ImageResult result_;
    std::unique_ptr<QObject> context_;  // one per request, so stale answers are dropped
    bool inSetUrl_ = false;
};

}  // namespace orb::kit

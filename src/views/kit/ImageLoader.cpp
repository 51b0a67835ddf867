#include "views/kit/ImageLoader.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orb::kit {

namespace {
QString keyOf(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

bool loadable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "file");
}
}  // namespace

ImageLoader::ImageLoader(std::size_t cacheCapacity, QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), capacity_(cacheCapacity) {
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    decoders_.setMaxThreadCount(2);
}

ImageLoader::~ImageLoader() { decoders_.waitForDone(); }

ImageLoader& ImageLoader::shared() {
    // Belongs to the application; a later application gets a loader of its own.
    static QPointer<ImageLoader> loader;
    if (!loader) loader = new ImageLoader(32, QCoreApplication::instance());
    return *loader;
}

std::optional<QImage> ImageLoader::cached(const QUrl& url) const {
    auto it = cache_.find(keyOf(url));
    if (it == cache_.end()) return std::nullopt;
    return *it;
}

void ImageLoader::remember(const QString& key, const QImage& image) {
    if (capacity_ == 0) return;
    order_.remove(key);
    order_.push_back(key);
    cache_.insert(key, image);
    while (order_.size() > capacity_) {
        cache_.remove(order_.front());
        order_.pop_front();
    }
}

void ImageLoader::load(const QUrl& url, QObject* context, Callback done) {
    const QString key = keyOf(url);
    if (auto it = cache_.find(key); it != cache_.end()) {
        order_.remove(key);
        order_.push_back(key);
        if (done) done(ImageResult{ImagePhase::success, *it});
        return;
    }
    if (!loadable(url)) {
        if (done) done(ImageResult{ImagePhase::failure, {}});
        return;
    }
    auto& waiters = waiting_[key];
    waiters.push_back(Waiter{context, context != nullptr, std::move(done)});
    if (waiters.size() > 1) return;  // already on its way

    ++fetches_;
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool httpOk = status == 0 || (status >= 200 && status < 300);
        if (reply->error() != QNetworkReply::NoError || !httpOk) {
            finish(key, ImageResult{ImagePhase::failure, {}});
            return;
        }
        // Decoding can take long for a large picture: off the main thread.
        auto bytes = std::make_shared<QByteArray>(reply->readAll());
        decoders_.start([this, bytes, key] {
            QImage image;
            image.loadFromData(*bytes);
            if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Queued to the loader, which outlives this task: dropped if it goes first.
            QMetaObject::invokeMethod(
                this,
                [this, key, image] {
                    finish(key, image.isNull() ? ImageResult{ImagePhase::failure, {}}
                                               : ImageResult{ImagePhase::success, image});
                },
                Qt::QueuedConnection);
        });
    });
}

void ImageLoader::finish(const QString& key, const ImageResult& result) {
    if (result.phase == ImagePhase::success) remember(key, result.image);
    auto waiters = waiting_.take(key);
    for (auto& w : waiters) {
        if (w.hadContext && !w.context) continue;
        if (w.done) w.done(result);
    }
}

AsyncImage::AsyncImage(std::function<void()> onChange, ImageLoader* loader)
    : loader_(loader ? loader : &ImageLoader::shared()), onChange_(std::move(onChange)) {}

AsyncImage::~AsyncImage() = default;

void AsyncImage::setUrl(const QUrl& url) {
    if (url == url_ && context_) return;
    url_ = url;
    result_ = ImageResult{};
    context_ = std::make_unique<QObject>();
    QObject* context = context_.get();
    inSetUrl_ = true;
    loader_->load(url, context, [this, context](const ImageResult& r) {
        if (context_.get() != context) return;
        result_ = r;
        if (!inSetUrl_ && onChange_) onChange_();  // an answer from the cache is seen on return
    });
    inSetUrl_ = false;
}

}  // namespace orb::kit

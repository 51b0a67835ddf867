/*
 * Loads pictures from file and http(s) URLs off the main thread, within byte, pixel, time and
 * concurrency limits, and caches them by URL and pixel size. load answers a cache hit at once;
 * otherwise it records the caller as a waiter, shares one fetch per key, and lets startQueued run
 * at most maxConcurrent fetches. A file is read and decoded on the worker pool, while a web reply
 * is read on the Network thread and then decoded on the pool. Every answer is queued back to the
 * loader's thread into finish, which checks the fetch id, caches the image, logs broken limits and
 * calls the waiters still alive.
 */
#include "views/kit/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "log/Log.h"
#include "platform/linux/QtScheduler.h"

namespace orb::kit {

namespace {

// The key is the encoded URL plus " @WxH" when a valid size is asked, so one picture wanted at two
// sizes is fetched and cached twice.
QString keyOf(const QUrl& url, QSize pixelSize) {
    QString key = url.toString(QUrl::FullyEncoded);
    if (pixelSize.isValid()) key += QStringLiteral(" @%1x%2").arg(pixelSize.width()).arg(pixelSize.height());
    return key;
}

// A file URL counts only with no host or with "localhost"; any other host makes loadable refuse
// it.
bool isFile(const QUrl& url) {
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

bool loadable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || isFile(url));
}

QString tooManyBytes(std::int64_t maxBytes) {
    return QStringLiteral("larger than %1 bytes").arg(maxBytes);
}

// Reads a regular file, never waiting on anything else: opened without
// blocking (a FIFO with no writer opens at once), its kind checked on the open
// descriptor (a swap after a check by name cannot fool it), and read only up
// to the byte limit.
std::optional<QByteArray> readRegularFile(const QString& path, const ImageLimits& limits,
                                          const std::atomic<bool>& cancelled, QString& brokenLimit) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A failed open or fstat returns nothing and leaves brokenLimit empty, so finish logs nothing.
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        brokenLimit = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    if (st.st_size > limits.maxBytes) {
        brokenLimit = tooManyBytes(limits.maxBytes);
        return std::nullopt;
    }
    QByteArray bytes;
    // Reserved at the reported size, which the check above keeps within maxBytes.
    bytes.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    // A cancelled fetch stops between chunks and returns nothing.
    while (!cancelled.load()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        if (bytes.size() + n > limits.maxBytes) {  // the file grew since fstat
            brokenLimit = tooManyBytes(limits.maxBytes);
            return std::nullopt;
        }
        bytes.append(chunk, qsizetype(n));
    }
    return std::nullopt;
}

// Whether Qt's reader decodes this picture row by row into the scaled size:
// PNG without interlacing and sequential (not progressive) JPEG. Others are
// decoded at full size before scaling.
bool decodesRowByRow(const QByteArray& format, const QByteArray& bytes) {
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    // PNG counts as row by row only when the header chunk's name sits at offset 12 and the byte at
    // 28 is zero.
    if (format == "png") return bytes.size() > 28 && bytes.mid(12, 4) == "IHDR" && at(28) == 0;
    if (format != "jpeg" && format != "jpg") return false;
    // Walks the segments that follow the first two bytes. Each must begin with 0xff, and repeated
    // 0xff fill bytes are stepped over. Markers without a body advance by two bytes; the others
    // advance by two plus their big-endian length. The first frame marker in the tested range
    // decides, while a stray byte or running out of bytes counts as not row by row.
    qsizetype i = 2;
    while (i + 4 <= bytes.size()) {
        if (at(i) != 0xff) return false;
        const unsigned char marker = at(i + 1);
        if (marker == 0xff) {
            ++i;
            continue;
        }
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return marker == 0xc0 || marker == 0xc1;  // the frame's kind
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9)) {
            i += 2;
            continue;
        }
        i += 2 + ((qsizetype(at(i + 2)) << 8) | at(i + 3));
    }
    return false;
}

// Decodes to the smallest size that still covers `pixelSize`, after checking
// the size the header claims.
ImageLoader::Outcome decode(const QByteArray& bytes, QSize pixelSize, const ImageLimits& limits) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // An unreadable header or a zero size fails without a reason, so it is not logged.
    if (!size.isValid() || size.isEmpty()) return {};
    // Widened to 64 bits so that a claimed 70000 x 70000 cannot overflow int.
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    const std::int64_t allowed = decodesRowByRow(reader.format(), bytes) ? limits.maxStreamedPixels
                                                                          : limits.maxWholePixels;
    if (pixels > allowed)
        return {{}, QStringLiteral("its header claims %1 x %2 pixels, more than %3")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(allowed)};
    if (pixelSize.isValid() && !pixelSize.isEmpty()) {
        // The larger ratio keeps both sides at least the wanted size. For example, a 400 x 200
        // picture asked at 100 x 100 gives scale 0.5 and is decoded at 200 x 100. Only shrinking
        // is asked for, and ceil with max(1, …) keeps each side at least one pixel.
        const double scale =
            std::max(double(pixelSize.width()) / size.width(), double(pixelSize.height()) / size.height());
        if (scale < 1)
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(size.width() * scale))),
                                       std::max(1, int(std::ceil(size.height() * scale)))));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return {image.convertToFormat(QImage::Format_ARGB32_Premultiplied), {}};
}

}  // namespace

// The http and https replies, on a thread of their own: their bytes are read
// there as they arrive, so a body that never ends costs no more than the limit.
class ImageLoader::Network {
public:
    using Done = std::function<void(std::shared_ptr<QByteArray> bytes, QString brokenLimit)>;

    Network() {
        thread_.setObjectName(QStringLiteral("orb.images.network"));
        // Replies and their manager end on their own thread once its loop has
        // stopped, whatever state the application is in by then.
        thread_.afterLoop = [this] {
            // Each reply still tracked is disconnected from context_ before it is aborted, so the
            // finished signal of the abort does not reach end.
            const auto replies = std::exchange(replies_, {});
            for (QNetworkReply* reply : replies) {
                QObject::disconnect(reply, nullptr, &context_, nullptr);
                reply->abort();
            }
            delete manager_;  // deletes the replies too
            manager_ = nullptr;
            // Runs the deferred deletes that deleteLater posted on this thread, since its event
            // loop no longer runs them.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // Lambdas queued to context_ run on thread_, so replies_ and manager_ are touched only
        // from that thread.
        context_.moveToThread(&thread_);
        thread_.start();
    }
    // Quitting ends exec, and afterLoop then cleans up on the thread before wait returns.
    ~Network() {
        thread_.quit();
        thread_.wait();
    }

    void get(std::uint64_t id, const QUrl& url, std::int64_t maxBytes, Done done) {
        // Queued to context_, so the request is made on the network thread and done is later
        // called there.
        QMetaObject::invokeMethod(&context_, [this, id, url, maxBytes, done = std::move(done)] {
            startOnThread(id, url, maxBytes, done);
        }, Qt::QueuedConnection);
    }

    // Does nothing when no reply with that id is open, as for a file fetch or a reply that has
    // already ended.
    void abort(std::uint64_t id) {
        QMetaObject::invokeMethod(&context_, [this, id] {
            if (QNetworkReply* reply = replies_.take(id)) {
                QObject::disconnect(reply, nullptr, &context_, nullptr);
                reply->abort();
                reply->deleteLater();
            }
        }, Qt::QueuedConnection);
    }

private:
    void startOnThread(std::uint64_t id, const QUrl& url, std::int64_t maxBytes, const Done& done) {
        if (!manager_) {
            // Made on first use from this thread, so the manager and its replies belong to it;
            // redirects that would lower security are not followed.
            manager_ = new QNetworkAccessManager;
            manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }
        QNetworkRequest request(url);
        QNetworkReply* reply = manager_->get(request);
        // Qt then buffers at most 64 KiB that has not been read, so the body moves into bytes
        // chunk by chunk and is counted against maxBytes.
        reply->setReadBufferSize(64 * 1024);
        replies_.insert(id, reply);
        auto bytes = std::make_shared<QByteArray>();
        // Ends the reply once, with its bytes or with the limit it broke.
        auto end = [this, id, reply, bytes, done](bool ok, QString brokenLimit) {
            // take returns the reply only the first time, so a limit hit followed by finished ends
            // the reply once.
            if (replies_.take(id) != reply) return;
            QObject::disconnect(reply, nullptr, &context_, nullptr);  // only ours: Qt's own carry the abort
            reply->abort();
            reply->deleteLater();
            done(ok ? bytes : nullptr, brokenLimit);
        };
        // Returns false when the limit was broken and the reply already ended, so finished does
        // not report success.
        auto drain = [reply, bytes, maxBytes, end] {
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(64 * 1024);
                if (chunk.isEmpty()) break;
                if (bytes->size() + chunk.size() > maxBytes) {
                    end(false, tooManyBytes(maxBytes));
                    return false;
                }
                bytes->append(chunk);
            }
            return true;
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &context_, [reply, maxBytes, end] {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            // A declared length over the limit ends the fetch before any body arrives; without the
            // header, the byte count in drain decides.
            if (known && length > maxBytes) end(false, tooManyBytes(maxBytes));
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &context_, [drain] { drain(); });
        QObject::connect(reply, &QNetworkReply::finished, &context_, [reply, drain, end] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // An error or a status outside 200–299 fails with an empty reason, so it is not
            // logged.
            const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
            if (!ok) {
                end(false, {});
                return;
            }
            if (drain()) end(true, {});
        });
    }

    // Runs afterLoop on the thread itself once its event loop has returned.
    class LoopThread final : public QThread {
    public:
        std::function<void()> afterLoop;

    protected:
        void run() override {
            exec();
            afterLoop();
        }
    };

    LoopThread thread_;
    QObject context_;  // lives on thread_: the receiver of everything done there
    // Created on thread_ by the first request and deleted by afterLoop.
    QNetworkAccessManager* manager_ = nullptr;
    // Open replies by fetch id; only code running on thread_ touches this.
    QHash<std::uint64_t, QNetworkReply*> replies_;
};

ImageLoader::ImageLoader(std::size_t cacheCapacity, QObject* parent, ImageLimits limits,
                         std::shared_ptr<Scheduler> scheduler)
    : QObject(parent),
      limits_(limits),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()),
      capacity_(cacheCapacity),
      network_(std::make_unique<Network>()) {
    // At most two file reads or decodes run at once.
    workers_.setMaxThreadCount(2);
}

ImageLoader::~ImageLoader() {
    // Deadlines are invalidated and running reads are told to stop; the network thread is joined
    // before the pool is waited on.
    for (Fetch& f : fetchesByKey_) {
        if (f.deadline) f.deadline->invalidate();
        if (f.cancelled) f.cancelled->store(true);
    }
    network_.reset();
    workers_.waitForDone();
}

ImageLoader& ImageLoader::shared() {
    // Belongs to the application; a later application gets a loader of its own.
    static QPointer<ImageLoader> loader;
    // The QPointer empties when the application deletes the loader, so the next call makes a new
    // one.
    if (!loader) loader = new ImageLoader(32, QCoreApplication::instance());
    return *loader;
}

std::optional<QImage> ImageLoader::cached(const QUrl& url, QSize pixelSize) const {
    // Only a peek: unlike a hit in load, it does not refresh the entry's place in the eviction
    // order.
    auto it = cache_.find(keyOf(url, pixelSize));
    if (it == cache_.end()) return std::nullopt;
    return *it;
}

void ImageLoader::remember(const QString& key, const QImage& image) {
    // A capacity of 0 turns caching off. order_ holds the keys oldest first: a key stored again
    // moves to the back, and keys are evicted from the front until at most capacity_ remain.
    if (capacity_ == 0) return;
    order_.remove(key);
    order_.push_back(key);
    cache_.insert(key, image);
    while (order_.size() > capacity_) {
        cache_.remove(order_.front());
        order_.pop_front();
    }
}

void ImageLoader::load(const QUrl& url, QSize pixelSize, QObject* context, Callback done) {
    const QString key = keyOf(url, pixelSize);
    if (auto it = cache_.find(key); it != cache_.end()) {
        // A hit counts as recent use and is answered before load returns.
        order_.remove(key);
        order_.push_back(key);
        if (done) done(ImageResult{ImagePhase::success, *it});
        return;
    }
    if (!loadable(url)) {
        // An invalid URL or unsupported scheme also fails before load returns.
        if (done) done(ImageResult{ImagePhase::failure, {}});
        return;
    }
    auto& waiters = waiting_[key];
    // hadContext records that a context was given, so the waiter counts as gone once that
    // context's pointer empties; a waiter without a context is always answered.
    waiters.push_back(Waiter{context, context != nullptr, std::move(done)});
    if (context) {
        // Looked at once the context is really gone: a fetch nobody waits for is cancelled.
        connect(context, &QObject::destroyed, this,
                [this, key] { QMetaObject::invokeMethod(this, [this, key] { pruneWaiters(key); }, Qt::QueuedConnection); });
    }
    // A second caller for the same key only joins the fetch already queued or running.
    if (fetchesByKey_.contains(key)) return;  // already on its way
    Fetch fetch;
    // A fresh id lets finish and fetched drop answers that belong to an earlier fetch of the same
    // key.
    fetch.id = nextId_++;
    fetch.url = url;
    fetch.pixelSize = pixelSize;
    fetchesByKey_.insert(key, fetch);
    queue_.push_back(key);
    startQueued();
}

void ImageLoader::startQueued() {
    // started_ counts the running fetches; queued keys whose fetch was cancelled or has already
    // started are dropped.
    while (started_ < limits_.maxConcurrent && !queue_.empty()) {
        const QString key = queue_.front();
        queue_.pop_front();
        auto it = fetchesByKey_.find(key);
        if (it == fetchesByKey_.end() || it->started) continue;
        start(key, *it);
    }
}

void ImageLoader::start(const QString& key, Fetch& fetch) {
    // fetches_ counts every fetch ever started, while started_ counts only running ones and is
    // lowered by finish and cancel.
    ++fetches_;
    ++started_;
    fetch.started = true;
    fetch.cancelled = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t id = fetch.id;
    // If maxSeconds pass first, the fetch fails with a logged reason, and any later answer finds
    // no fetch with that id.
    fetch.deadline = scheduler_->after(limits_.maxSeconds, [this, key, id] {
        finish(key, id, Outcome{{}, QStringLiteral("not done within %1 s").arg(limits_.maxSeconds)});
    });
    const QPointer<ImageLoader> self(this);
    auto answer = [self, key, id](Outcome outcome) {
        // Queued to the loader, which outlives its workers: dropped if it goes first.
        QMetaObject::invokeMethod(self.data(), [self, key, id, outcome] {
            if (self) self->finish(key, id, outcome);
        }, Qt::QueuedConnection);
    };
    if (isFile(fetch.url)) {
        workers_.start([path = fetch.url.toLocalFile(), size = fetch.pixelSize, limits = limits_,
                        cancelled = fetch.cancelled, answer] {
            QString brokenLimit;
            const auto bytes = readRegularFile(path, limits, *cancelled, brokenLimit);
            // A failed or cancelled read answers with no image; its reason is empty unless a limit
            // was broken.
            if (!bytes || cancelled->load()) {
                answer(Outcome{{}, brokenLimit});
                return;
            }
            answer(decode(*bytes, size, limits));
        });
        return;
    }
    // The reply's bytes, or its failure, come back through fetched on the loader's thread.
    network_->get(id, fetch.url, limits_.maxBytes,
                  [self, key, id](std::shared_ptr<QByteArray> bytes, QString brokenLimit) {
                      QMetaObject::invokeMethod(self.data(), [self, key, id, bytes, brokenLimit] {
                          if (self) self->fetched(key, id, bytes, brokenLimit);
                      }, Qt::QueuedConnection);
                  });
}

void ImageLoader::fetched(const QString& key, std::uint64_t id, std::shared_ptr<QByteArray> bytes,
                          const QString& brokenLimit) {
    auto it = fetchesByKey_.find(key);
    // Ignored when the fetch was cancelled, timed out or replaced by a newer one.
    if (it == fetchesByKey_.end() || it->id != id) return;
    if (!bytes) {
        finish(key, id, Outcome{{}, brokenLimit});
        return;
    }
    const QPointer<ImageLoader> self(this);
    // Decoding runs on the pool; a fetch cancelled before its turn skips it and sends no answer.
    workers_.start([bytes, size = it->pixelSize, limits = limits_, cancelled = it->cancelled, self, key, id] {
        if (cancelled->load()) return;
        Outcome outcome = decode(*bytes, size, limits);
        QMetaObject::invokeMethod(self.data(), [self, key, id, outcome] {
            if (self) self->finish(key, id, outcome);
        }, Qt::QueuedConnection);
    });
}

void ImageLoader::finish(const QString& key, std::uint64_t id, const Outcome& outcome) {
    auto it = fetchesByKey_.find(key);
    if (it == fetchesByKey_.end() || it->id != id) return;  // cancelled, or answered already
    // Copied and erased before anything else, so the callbacks below cannot find it.
    const Fetch fetch = *it;
    fetchesByKey_.erase(it);
    --started_;
    if (fetch.deadline) fetch.deadline->invalidate();
    // Stops a read that may still be running on the pool.
    fetch.cancelled->store(true);
    network_->abort(id);  // a reply still open (the deadline came first) is closed
    const bool success = !outcome.image.isNull();
    if (success) remember(key, outcome.image);
    if (!outcome.brokenLimit.isEmpty())
        Log::app().error("Attendee picture not loaded from %{public}s: %{public}s",
                         fetch.url.toString().toStdString(), outcome.brokenLimit.toStdString());
    const ImageResult result = success ? ImageResult{ImagePhase::success, outcome.image}
                                       : ImageResult{ImagePhase::failure, {}};
    // Taken out before the calls, so a waiter that calls load again starts a fresh entry.
    auto waiters = waiting_.take(key);
    for (auto& w : waiters) {
        if (w.hadContext && !w.context) continue;
        if (w.done) w.done(result);
    }
    // The freed slot goes to the next queued fetch.
    startQueued();
}

void ImageLoader::pruneWaiters(const QString& key) {
    auto it = waiting_.find(key);
    if (it == waiting_.end()) return;
    // Removes waiters whose context has gone; when none remain, the fetch is cancelled.
    std::erase_if(*it, [](const Waiter& w) { return w.hadContext && !w.context; });
    if (it->empty()) {
        waiting_.erase(it);
        cancel(key);
    }
}

void ImageLoader::cancel(const QString& key) {
    auto it = fetchesByKey_.find(key);
    if (it == fetchesByKey_.end()) return;
    const Fetch fetch = *it;
    fetchesByKey_.erase(it);
    // A fetch that never started only leaves the queue and leaves started_ unchanged.
    if (!fetch.started) {
        std::erase(queue_, key);
        return;
    }
    --started_;
    if (fetch.deadline) fetch.deadline->invalidate();
    fetch.cancelled->store(true);
    network_->abort(fetch.id);
    startQueued();
}

AsyncImage::AsyncImage(std::function<void()> onChange, ImageLoader* loader)
    : loader_(loader ? loader : &ImageLoader::shared()), onChange_(std::move(onChange)) {}

AsyncImage::~AsyncImage() = default;

void AsyncImage::setUrl(const QUrl& url, QSize pixelSize) {
    // The same URL and size with a request already made changes nothing.
    if (url == url_ && pixelSize == pixelSize_ && context_) return;
    url_ = url;
    pixelSize_ = pixelSize;
    result_ = ImageResult{};
    // Replacing context_ destroys the previous context, which lets the loader drop that waiter and
    // cancel its fetch if no one else waits.
    context_ = std::make_unique<QObject>();
    QObject* context = context_.get();
    // load may answer before returning, on a cache hit or an unloadable URL; this flag keeps
    // onChange from firing in that case.
    inSetUrl_ = true;
    loader_->load(url, pixelSize, context, [this, context](const ImageResult& r) {
        // Drops answers meant for an earlier URL or size.
        if (context_.get() != context) return;
        result_ = r;
        if (!inSetUrl_ && onChange_) onChange_();  // an answer from the cache is seen on return
    });
    inSetUrl_ = false;
}

}  // namespace orb::kit

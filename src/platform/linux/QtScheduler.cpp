#include "platform/linux/QtScheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace orb {

// A one-shot that may run as a chain of QTimer intervals. The QTimer's slot
// owns this state; the handle given out only stops it.
class QtScheduler::QtTimer final : public Timer {
public:
    QtTimer(Task task, std::int64_t remainingMs) : task_(std::move(task)), remainingMs_(remainingMs) {}

    void invalidate() override {
        valid_ = false;
        // From the main thread the QTimer stops at once, so it wakes nobody;
        // from another, the flag alone keeps the task from running.
        if (QThread::currentThread() == owner_) release();
    }
    bool isValid() const override { return valid_; }

    void arm(QObject* context, std::int64_t ms, std::shared_ptr<QtTimer> self) {
        owner_ = context->thread();
        timer_ = new QTimer(context);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [self = std::move(self)] { self->fire(); });
        timer_->start(std::chrono::milliseconds(ms));
    }

private:
    void fire() {
        if (!valid_) {
            release();
            return;
        }
        if (remainingMs_ > 0) {
            const Step step = nextStep(remainingMs_);
            remainingMs_ = step.remainingMs;
            timer_->start(std::chrono::milliseconds(step.milliseconds));
            return;
        }
        valid_ = false;
        Task task = std::move(task_);
        release();
        if (task) task();
    }

    // Drops the QTimer (and with its slot, the last owner of this state) later,
    // never from inside its own slot.
    void release() {
        if (QTimer* t = timer_) {
            timer_ = nullptr;
            t->stop();
            t->deleteLater();
        }
    }

    std::atomic<bool> valid_{true};
    Task task_;
    std::int64_t remainingMs_;
    QPointer<QTimer> timer_;  // main thread only
    QThread* owner_ = nullptr;
};

QtScheduler::QtScheduler(std::function<double()> monotonic)
    : monotonic_(std::move(monotonic)), context_(new QObject) {
    if (!monotonic_) {
        monotonic_ = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
    }
}

QtScheduler::~QtScheduler() { delete context_; }

void QtScheduler::post(Task task) { enqueue(std::move(task), /*ahead=*/false); }

void QtScheduler::postAhead(Task task) { enqueue(std::move(task), /*ahead=*/true); }

void QtScheduler::enqueue(Task task, bool ahead) {
    {
        std::lock_guard lock(mutex_);
        if (ahead)
            queue_.push_front(std::move(task));
        else
            queue_.push_back(std::move(task));
        if (slicePosted_) return;
        slicePosted_ = true;
    }
    QMetaObject::invokeMethod(context_, [this] { runSlice(); }, Qt::QueuedConnection);
}

void QtScheduler::runSlice() {
    // One event per slice rather than one per task: a flood of posts cannot
    // hold the loop in one long pass over its queue.
    const double end = monotonic_() + kSliceSeconds;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                slicePosted_ = false;
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (task) task();
        if (monotonic_() >= end) break;
    }
    QMetaObject::invokeMethod(context_, [this] { runSlice(); }, Qt::QueuedConnection);
}

std::shared_ptr<Timer> QtScheduler::after(double seconds, Task task) {
    const Step step = firstStep(seconds);
    auto timer = std::make_shared<QtTimer>(std::move(task), step.remainingMs);
    timer->arm(context_, step.milliseconds, timer);
    return timer;
}

Date QtScheduler::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QtScheduler::Step QtScheduler::firstStep(double seconds) {
    if (!(seconds > 0)) return {0, 0};
    constexpr double kNever = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    const double ms = std::ceil(seconds * 1000.0);
    const std::int64_t total = ms >= kNever ? static_cast<std::int64_t>(kNever) : static_cast<std::int64_t>(ms);
    return nextStep(total);
}

QtScheduler::Step QtScheduler::nextStep(std::int64_t remainingMs) {
    if (remainingMs <= 0) return {0, 0};
    const std::int64_t step = remainingMs < kLongestStepMs ? remainingMs : kLongestStepMs;
    return {step, remainingMs - step};
}

}  // namespace orb

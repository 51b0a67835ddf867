/*
 * Implements the subscription bookkeeping shared by every frame clock, plus two concrete clocks.
 * Subscribers live in a map inside a shared block that each Subscription reaches only through a
 * weak pointer, so a handle that outlives its clock finds nothing to remove. The first subscribe
 * calls startTicking and the last unsubscribe calls stopTicking. TimerFrameClock delivers frames
 * from a QTimer, and ManualFrameClock delivers one each time a test advances it.
 */
#include "views/kit/FrameClock.h"

#include <chrono>
#include <vector>

#include "views/kit/TimerFrameClock.h"

namespace orb::kit {

namespace {
// The clock installed by the innermost live Use scope, or null when there is none.
FrameClock*& installed() {
    static FrameClock* clock = nullptr;
    return clock;
}
}  // namespace

FrameClock::Subscription::Subscription(Subscription&& other) noexcept
    : shared_(std::move(other.shared_)), id_(other.id_) {
    other.id_ = 0;
}

FrameClock::Subscription& FrameClock::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        shared_ = std::move(other.shared_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void FrameClock::Subscription::reset() {
    if (id_ == 0) return;
    if (auto shared = shared_.lock(); shared && shared->clock) shared->clock->unsubscribe(id_);
    shared_.reset();
    id_ = 0;
}

bool FrameClock::Subscription::isActive() const {
    auto shared = shared_.lock();
    return id_ != 0 && shared && shared->subscribers.count(id_) > 0;
}

FrameClock::FrameClock() : shared_(std::make_shared<FrameClockShared>()) { shared_->clock = this; }

// Nulling the back pointer makes later Subscription::reset calls, and a deliverFrame that is still
// running, stop touching this clock.
FrameClock::~FrameClock() {
    shared_->clock = nullptr;
    shared_->subscribers.clear();
    if (installed() == this) installed() = nullptr;
}

FrameClock::Subscription FrameClock::subscribe(OnFrame onFrame) {
    const auto id = shared_->nextId++;
    const bool first = shared_->subscribers.empty();
    shared_->subscribers.emplace(id, std::make_shared<OnFrame>(std::move(onFrame)));
    if (first) startTicking();
    return Subscription(shared_, id);
}

std::size_t FrameClock::subscriberCount() const { return shared_->subscribers.size(); }

void FrameClock::unsubscribe(std::uint64_t id) {
    if (shared_->subscribers.erase(id) > 0 && shared_->subscribers.empty()) stopTicking();
}

void FrameClock::deliverFrame() {
    // A subscriber may end any subscription, its own included, or add new ones.
    std::vector<std::uint64_t> ids;
    ids.reserve(shared_->subscribers.size());
    // The ids are snapshotted first: an id erased during the frame is skipped, and ids added
    // during it wait for the next frame.
    for (const auto& [id, fn] : shared_->subscribers) ids.push_back(id);
    // Holding the shared block, and a copy of each callable's pointer, keeps both alive if a
    // callback ends its own subscription or destroys the clock.
    auto keep = shared_;
    for (const auto id : ids) {
        auto it = keep->subscribers.find(id);
        if (it == keep->subscribers.end()) continue;
        auto fn = it->second;
        (*fn)(now());
        // A callback destroyed the clock, so there is no one left to deliver to.
        if (!keep->clock) return;
    }
}

FrameClock& FrameClock::current() {
    if (auto* clock = installed()) return *clock;
    // Never deleted, so every reference handed out stays valid until the process exits.
    static TimerFrameClock* standard = new TimerFrameClock();  // lives as long as the process
    return *standard;
}

FrameClock::Use::Use(FrameClock& clock) : previous_(installed()) { installed() = &clock; }
FrameClock::Use::~Use() { installed() = previous_; }

void ManualFrameClock::advance(double seconds) {
    now_ += seconds;
    if (ticking_) {
        ++frames_;
        deliverFrame();
    }
}

void ManualFrameClock::advance(double seconds, int steps) {
    if (steps <= 0) return advance(seconds);
    const double start = now_;
    for (int i = 1; i <= steps; ++i) {
        // Each target is taken from the start rather than summed, so rounding cannot drift. For
        // example, 1 s in 4 steps moves time to start+0.25, +0.5, +0.75 and +1, with one frame
        // each while ticking.
        const double target = start + seconds * i / steps;
        advance(target - now_);
    }
}

TimerFrameClock::TimerFrameClock(TimeSource source, int intervalMs) : source_(std::move(source)) {
    if (!source_) {
        source_ = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
    }
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        frameTime_ = source_();
        // While this is set, now() returns frameTime_, so every subscriber of one frame sees the
        // same time.
        inFrame_ = true;
        deliverFrame();
        inFrame_ = false;
    });
}

double TimerFrameClock::now() const { return inFrame_ ? frameTime_ : source_(); }

void TimerFrameClock::startTicking() { timer_.start(); }
void TimerFrameClock::stopTicking() { timer_.stop(); }

}  // namespace orb::kit

/*
 * Drives and draws a five-bar waveform icon whose bar heights pulse on the frame clock.
 * WaveformIcon owns one FrameClockScheduler and five Bars, and each Bar pairs an animated scale
 * with a WaveformBarChain. The chain's steps are one-shot tasks on that scheduler, and its Animate
 * callback moves the scale. WaveformRhythms, seeded from the wall clock, picks which bar bursts
 * and which stutters; the other bars wave. appear starts every chain from scale 0.2 after a
 * per-bar delay, disappear swaps each chain's epoch so that pending steps do nothing, and paint
 * draws each bar scaled vertically about its centre.
 */
#include "views/WaveformIcon.h"

#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "views/kit/Drawing.h"

namespace orb {

WaveformEpoch WaveformEpoch::fresh() {
    static thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seq{device(), device(), device(), device()};
        return std::mt19937_64(seq);
    }()};
    WaveformEpoch e{engine(), engine()};
    // Version 4, variant 10xx.
    e.high = (e.high & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};
    e.low = (e.low & ~(std::uint64_t{0x3} << 62)) | (std::uint64_t{0x2} << 62);
    return e;
}

int WaveformRhythms::seed(Date now) {
    const double hundredths = std::trunc(now * 100);
    // Beyond int64 the cast would be undefined; any seed will do there.
    if (!std::isfinite(hundredths) || hundredths >= 9.2e18 || hundredths <= -9.2e18) return 0;
    // std::trunc rounds toward zero: 1234.5678 gives 123456 and a remainder of 56, while -0.567
    // gives -56, and -56 % 100 stays -56.
    return static_cast<int>(static_cast<std::int64_t>(hundredths) % 100);
}

// Seed 56 gives burst 56 % 5 = 1 and stutter 392 % 5 = 2. Any multiple of 5 gives the same index
// for both, so that bar bursts and no bar stutters. A negative seed gives negative indices that
// match no bar, so every bar waves.
WaveformRhythms WaveformRhythms::fromSeed(int seed) { return {seed % 5, (seed * 7) % 5}; }

WaveformAnimationType WaveformRhythms::animationType(int index) const {
    if (index == burstIndex) return WaveformAnimationType::burst;
    if (index == stutterIndex) return WaveformAnimationType::stutter;
    return WaveformAnimationType::wave;
}

namespace {

struct Step {
    double at;       // seconds after the cycle ran
    double target;   // scale
    double duration; // ease-in-out
};

// Burst and stutter schedule all of a cycle's steps at once; the cycle runs
// again at the period.
constexpr Step kBurstSteps[] = {{0.36, 0.7, 0.24}, {0.6, 1.2, 0.24}, {0.84, 0.2, 0.36}};
constexpr double kBurstPeriod = 1.2;
constexpr Step kStutterSteps[] = {
    {0.3, 0.9, 0.225}, {0.525, 1.1, 0.225}, {0.75, 0.6, 0.225}, {0.975, 1.15, 0.225}, {1.2, 0.2, 0.3}};
constexpr double kStutterPeriod = 1.5;
constexpr double kWaveHalf = 0.575;

}  // namespace

// Held through a shared_ptr so that scheduled steps can hold it weakly. epoch is the token each
// step compares against, and it is replaced on every appear and disappear.
struct WaveformBarChain::State : std::enable_shared_from_this<State> {
    std::shared_ptr<Scheduler> scheduler;
    Animate animate;
    WaveformEpoch epoch = WaveformEpoch::fresh();
    WaveformAnimationType type = WaveformAnimationType::wave;
    double delay = 0;

    // Runs `step` later if the token is still current then.
    void later(double seconds, WaveformEpoch token, void (State::*step)(WaveformEpoch)) {
        std::weak_ptr<State> weak = weak_from_this();
        scheduler->after(seconds, [weak, token, step] {
            if (auto self = weak.lock(); self && self->epoch == token) ((*self).*step)(token);
        });
    }
    void laterAnimate(double seconds, WaveformEpoch token, double target, double duration) {
        std::weak_ptr<State> weak = weak_from_this();
        scheduler->after(seconds, [weak, token, target, duration] {
            if (auto self = weak.lock(); self && self->epoch == token) self->animate(target, duration);
        });
    }

    void start(WaveformEpoch token) {
        if (token != epoch) return;
        later(delay, token, &State::cycle);
    }

    // Each cycle schedules the next one, so the chain runs until the epoch changes. The periods
    // are 1.15 s for wave (0.575 s rising to 1.15, then 0.575 s falling to 0.2), 1.2 s for burst
    // and 1.5 s for stutter.
    void cycle(WaveformEpoch token) {
        if (token != epoch) return;
        switch (type) {
            case WaveformAnimationType::wave:
                animate(1.15, kWaveHalf);
                later(kWaveHalf, token, &State::waveFall);
                break;
            // The burst timeline rises to 1.2 over 0 to 0.36 s, then reaches 0.7 by 0.6 s, 1.2 by
            // 0.84 s and 0.2 by 1.2 s, which is when the next cycle starts.
            case WaveformAnimationType::burst:
                animate(1.2, 0.36);
                for (const Step& s : kBurstSteps) laterAnimate(s.at, token, s.target, s.duration);
                later(kBurstPeriod, token, &State::cycle);
                break;
            // Nothing moves for the first 0.3 s, so the bar holds the scale it had. The last step
            // ends at 1.2 + 0.3 = 1.5 s, which is the period.
            case WaveformAnimationType::stutter:
                for (const Step& s : kStutterSteps) laterAnimate(s.at, token, s.target, s.duration);
                later(kStutterPeriod, token, &State::cycle);
                break;
        }
    }

    void waveFall(WaveformEpoch token) {
        animate(0.2, kWaveHalf);
        later(kWaveHalf, token, &State::cycle);
    }
};

WaveformBarChain::WaveformBarChain(std::shared_ptr<Scheduler> scheduler, Animate animate)
    : state_(std::make_shared<State>()) {
    state_->scheduler = std::move(scheduler);
    state_->animate = std::move(animate);
}

WaveformBarChain::~WaveformBarChain() = default;

void WaveformBarChain::appear(WaveformAnimationType type, double delay) {
    state_->type = type;
    state_->delay = delay;
    state_->animate(Waveform::restingScale, std::nullopt);
    // The scale has just jumped to 0.2, because no duration was given. The new epoch turns any
    // steps left from an earlier appear into no-ops before the new chain starts.
    state_->epoch = WaveformEpoch::fresh();
    state_->start(state_->epoch);
}

// The scale stays wherever it is, and pending tasks still run but do nothing.
void WaveformBarChain::disappear() { state_->epoch = WaveformEpoch::fresh(); }

WaveformEpoch WaveformBarChain::epoch() const { return state_->epoch; }
WaveformAnimationType WaveformBarChain::animationType() const { return state_->type; }
double WaveformBarChain::delay() const { return state_->delay; }

class FrameClockScheduler::OneShot final : public Timer {
public:
    void invalidate() override { valid_ = false; }
    bool isValid() const override { return valid_; }
    void fired() { valid_ = false; }

private:
    bool valid_ = true;
};

struct FrameClockScheduler::Item {
    double due;
    std::uint64_t sequence;
    Task task;
    std::shared_ptr<OneShot> timer;
};

namespace {
Date systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
// Sums of frame times meet a step's due time despite rounding.
constexpr double kDueSlack = 1e-9;
}  // namespace

FrameClockScheduler::FrameClockScheduler(kit::FrameClock& clock, std::function<Date()> wallClock)
    : clock_(clock), wallClock_(wallClock ? std::move(wallClock) : systemNow) {}

FrameClockScheduler::~FrameClockScheduler() = default;

void FrameClockScheduler::post(Task task) { after(0, std::move(task)); }

std::shared_ptr<Timer> FrameClockScheduler::after(double seconds, Task task) {
    auto timer = std::make_shared<OneShot>();
    // sequence_ breaks ties, so items with equal due times run in the order they were scheduled.
    items_.push_back(Item{clock_.now() + std::max(0.0, seconds), sequence_++, std::move(task), timer});
    if (!subscription_.isActive()) subscription_ = clock_.subscribe([this](double t) { onFrame(t); });
    return timer;
}

Date FrameClockScheduler::now() const { return wallClock_(); }

std::size_t FrameClockScheduler::pendingCount() const {
    return static_cast<std::size_t>(
        std::count_if(items_.begin(), items_.end(), [](const Item& i) { return i.timer->isValid(); }));
}

void FrameClockScheduler::onFrame(double t) {
    // The list is scanned again after every task, because a task may add or invalidate items. An
    // added item that is already due by t runs in this same frame.
    for (;;) {
        std::erase_if(items_, [](const Item& i) { return !i.timer->isValid(); });
        auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        if (next == items_.end() || next->due > t + kDueSlack) break;
        // The item leaves the vector before its task runs, because the task may push into items_
        // and invalidate the iterator.
        Item item = std::move(*next);
        items_.erase(next);
        // The timer is marked fired first, so while its task runs it reads as invalid and
        // pendingCount no longer counts it.
        item.timer->fired();
        item.task();
    }
    if (items_.empty()) subscription_.reset();
}

// scale is declared before chain, so it exists when the chain's callback is built. The callback
// captures this, so a Bar must keep one address.
struct WaveformIcon::Bar {
    kit::Animated<double> scale;
    WaveformBarChain chain;

    Bar(kit::FrameClock* clock, std::shared_ptr<Scheduler> scheduler)
        : scale(Waveform::restingScale, clock),
          chain(std::move(scheduler), [this](double target, std::optional<double> duration) {
              if (duration) scale.animate(target, AnimationCurve::easeInOut(*duration));
              else scale.setImmediately(target);
          }) {
        scale.setRhythmic(true);
    }
};

// Members initialise in the order they are declared (wallClock_, clock_, scheduler_). The
// scheduler depends on this, because it reads *clock_ and wallClock_.
WaveformIcon::WaveformIcon(std::function<Date()> wallClock, kit::FrameClock* clock)
    : wallClock_(wallClock ? std::move(wallClock) : systemNow),
      clock_(clock ? clock : &kit::FrameClock::current()),
      scheduler_(std::make_shared<FrameClockScheduler>(*clock_, wallClock_)) {
    rhythms_ = WaveformRhythms::fromTime(wallClock_());
    for (int i = 0; i < Waveform::barCount; ++i) {
        bars_.push_back(std::make_unique<Bar>(clock_, scheduler_));
        bars_.back()->scale.setOnChange([this] {
            if (onChange_) onChange_();
        });
    }
}

WaveformIcon::~WaveformIcon() {
    // Bars first: their chains hold the scheduler.
    bars_.clear();
}

void WaveformIcon::rebuild() { rhythms_ = WaveformRhythms::fromTime(wallClock_()); }

void WaveformIcon::appear() {
    if (onScreen_) return;
    onScreen_ = true;
    for (int i = 0; i < Waveform::barCount; ++i)
        bars_[static_cast<std::size_t>(i)]->chain.appear(rhythms_.animationType(i), Waveform::delay(i));
}

void WaveformIcon::disappear() {
    if (!onScreen_) return;
    onScreen_ = false;
    for (auto& bar : bars_) bar->chain.disappear();
}

void WaveformIcon::setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

double WaveformIcon::barScale(int index) const { return bars_.at(static_cast<std::size_t>(index))->scale.value(); }

WaveformAnimationType WaveformIcon::barAnimationType(int index) const {
    return bars_.at(static_cast<std::size_t>(index))->chain.animationType();
}

WaveformEpoch WaveformIcon::barEpoch(int index) const {
    return bars_.at(static_cast<std::size_t>(index))->chain.epoch();
}

void WaveformIcon::paint(QPainter& painter, const QPointF& topLeft) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double midY = topLeft.y() + Waveform::frameHeight / 2;
    for (int i = 0; i < Waveform::barCount; ++i) {
        const double h = Waveform::baseHeight(i);
        // Bar centres sit 3 points apart: bar 0's centre is 1 point in and bar 4's is 13, so the
        // five 2-point bars span the 14-point frame.
        const double cx = topLeft.x() + i * (Waveform::barWidth + Waveform::gap) + Waveform::barWidth / 2;
        const QPainterPath bar = kit::continuousRoundedRect(
            QRectF(-Waveform::barWidth / 2, -h / 2, Waveform::barWidth, h), Waveform::cornerRadius);
        // The scale is a drawing transform about the bar's centre.
        QTransform t;
        // QTransform applies the later scale first, so the path shrinks about the origin, which is
        // the bar's centre, and is then moved into place. Bar 3 is 10 points tall, so it draws 2
        // points tall at scale 0.2 and 12 at scale 1.2, within the 16-point frame.
        t.translate(cx, midY);
        t.scale(1, barScale(i));
        painter.drawPath(t.map(bar));
    }
    painter.restore();
}

}  // namespace orb

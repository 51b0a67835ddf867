#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QPainter>
#include <QPointF>
#include <QSizeF>

#include "model/Time.h"
#include "platform/Scheduler.h"
#include "views/kit/Animated.h"
#include "views/kit/FrameClock.h"

namespace orb {

enum class WaveformAnimationType { wave, burst, stutter };

// Identity of one animation chain of a bar: 128 random bits (a version-4
// UUID). Only equality matters.
struct WaveformEpoch {
    std::uint64_t high = 0, low = 0;
    static WaveformEpoch fresh();
    bool operator==(const WaveformEpoch&) const = default;
};

// Which bars burst and stutter, drawn from the clock when an icon is built.
struct WaveformRhythms {
    int burstIndex = 0;
    int stutterIndex = 0;

    // Whole hundredths of `now`, remainder 100 (sign of the dividend); a
    // reading out of the 64-bit range gives 0.
    static int seed(Date now);
    static WaveformRhythms fromSeed(int seed);
    static WaveformRhythms fromTime(Date now) { return fromSeed(seed(now)); }

    // Burst wins over stutter; every other bar waves.
    WaveformAnimationType animationType(int index) const;
    bool operator==(const WaveformRhythms&) const = default;
};

// The icon's fixed constants.
namespace Waveform {
inline constexpr int barCount = 5;
inline constexpr double barWidth = 2;
inline constexpr double gap = 1;
inline constexpr double maxHeight = 10;
inline constexpr double cornerRadius = 1;
inline constexpr std::array<double, barCount> heightPercentages{0.3, 0.6, 0.85, 1.0, 0.85};
inline constexpr double restingScale = 0.2;
inline constexpr double frameWidth = 14;
inline constexpr double frameHeight = 16;

inline double baseHeight(int index) { return heightPercentages.at(static_cast<std::size_t>(index)) * maxHeight; }
// i × 0.1 s, then 0.02 s earlier for odd bars and later for even ones.
inline double delay(int index) { return index * 0.1 + (index % 2 != 0 ? -0.02 : 0.02); }
}  // namespace Waveform

// One bar's rhythm, apart from drawing: on appear it resets the scale and
// starts a chain of one-shot steps on the scheduler; every step first checks
// that its token is still the bar's epoch, which is the only way a chain ends.
// Pending steps hold the bar weakly: a destroyed bar's steps do nothing.
class WaveformBarChain {
public:
    // Sets the bar's scale: with an ease-in-out of that many seconds, or at
    // once without a duration.
    using Animate = std::function<void(double target, std::optional<double> duration)>;

    WaveformBarChain(std::shared_ptr<Scheduler> scheduler, Animate animate);
    ~WaveformBarChain();
    WaveformBarChain(const WaveformBarChain&) = delete;
    WaveformBarChain& operator=(const WaveformBarChain&) = delete;

    // The bar came on screen with this rhythm and start delay.
    void appear(WaveformAnimationType type, double delay);
    // The bar left the screen: a new epoch, nothing else.
    void disappear();

    WaveformEpoch epoch() const;
    // The rhythm and delay taken at the last appear.
    WaveformAnimationType animationType() const;
    double delay() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One-shot work on the frame clock's time, so that the waveform's steps
// come from the same clock as its motion: it subscribes only while work is
// pending. now() is the wall clock.
class FrameClockScheduler final : public Scheduler {
public:
    explicit FrameClockScheduler(kit::FrameClock& clock, std::function<Date()> wallClock = {});
    ~FrameClockScheduler() override;

    void post(Task task) override;
    std::shared_ptr<Timer> after(double seconds, Task task) override;
    Date now() const override;
    std::size_t pendingCount() const;

private:
    class OneShot;
    struct Item;
    void onFrame(double t);
    kit::FrameClock& clock_;
    std::function<Date()> wallClock_;
    std::vector<Item> items_;
    std::uint64_t sequence_ = 0;
    kit::FrameClock::Subscription subscription_;
};

// The animated five-bar icon, 14 × 16 points, drawn by its host (a button
// scales and fades it with its face). The host tells it when it comes onto
// the screen and when it leaves; each bar then starts its rhythm afresh from
// scale 0.2, or stops at its next step. No timer of its own: steps and motion
// run on the frame clock, which rests once nothing is pending.
class WaveformIcon {
public:
    // The seed is drawn from `wallClock` (default: the system clock).
    explicit WaveformIcon(std::function<Date()> wallClock = {}, kit::FrameClock* clock = nullptr);
    ~WaveformIcon();
    WaveformIcon(const WaveformIcon&) = delete;
    WaveformIcon& operator=(const WaveformIcon&) = delete;

    // The icon built again: a new seed, taken by bars that appear from now on.
    void rebuild();
    void appear();
    void disappear();
    bool isOnScreen() const { return onScreen_; }

    static QSizeF size() { return {Waveform::frameWidth, Waveform::frameHeight}; }
    // Draws the bars in the 14 × 16 frame at `topLeft`.
    void paint(QPainter& painter, const QPointF& topLeft) const;
    // Called whenever a bar's scale changes.
    void setOnChange(std::function<void()> onChange);

    const WaveformRhythms& rhythms() const { return rhythms_; }
    double barScale(int index) const;
    WaveformAnimationType barAnimationType(int index) const;
    WaveformEpoch barEpoch(int index) const;
    const FrameClockScheduler& scheduler() const { return *scheduler_; }

private:
    struct Bar;
    std::function<Date()> wallClock_;
    kit::FrameClock* clock_;
    std::shared_ptr<FrameClockScheduler> scheduler_;
    WaveformRhythms rhythms_;
    std::vector<std::unique_ptr<Bar>> bars_;
    std::function<void()> onChange_;
    bool onScreen_ = false;
};

}  // namespace orb

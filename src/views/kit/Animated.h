#pragma once
#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/AnimationCurve.h"
#include "platform/AnimationTransaction.h"
#include "views/kit/FrameClock.h"

namespace orb::kit {

// How a value type splits into components that move independently.
template <class T>
struct Animatable;

template <>
struct Animatable<double> {
    static constexpr int size = 1;
    static std::array<double, 1> split(double v) { return {v}; }
    static double join(const std::array<double, 1>& c) { return c[0]; }
};

template <>
struct Animatable<QPointF> {
    static constexpr int size = 2;
    static std::array<double, 2> split(const QPointF& p) { return {p.x(), p.y()}; }
    static QPointF join(const std::array<double, 2>& c) { return {c[0], c[1]}; }
};

template <>
struct Animatable<QSizeF> {
    static constexpr int size = 2;
    static std::array<double, 2> split(const QSizeF& s) { return {s.width(), s.height()}; }
    static QSizeF join(const std::array<double, 2>& c) { return {c[0], c[1]}; }
};

// Colours move in gamma-encoded sRGB, components limited to 0...1 when shown.
template <>
struct Animatable<QColor> {
    static constexpr int size = 4;
    static std::array<double, 4> split(const QColor& c) {
        const QColor s = c.toRgb();
        return {s.redF(), s.greenF(), s.blueF(), s.alphaF()};
    }
    static QColor join(const std::array<double, 4>& c) {
        auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
        return QColor::fromRgbF(unit(c[0]), unit(c[1]), unit(c[2]), unit(c[3]));
    }
};

namespace detail {
// The motion of a spring released from rest at zero distance with unit
// velocity, as the difference of two step responses (the motion is linear in
// its initial conditions). Cached per spring: finding a curve's settle time
// samples it, too slow to repeat at every retarget.
std::shared_ptr<const AnimationCurve> springWithExtraVelocity(const AnimationCurve& spring);
inline int& settlingCounter() {
    static int count = 0;
    return count;
}
}  // namespace detail

// How many animated values are on their way to a target now; motions that
// repeat forever are not counted. Zero: every view has come to rest.
inline int settlingAnimations() { return detail::settlingCounter(); }

// A value owned by a view that moves to each new target along a curve,
// driven by the frame clock. While it rests it holds no subscription.
//
// The curve of a change is the one given, else the current animation
// transaction's, else none: the value jumps. A retarget starts from the value
// shown at that moment; a spring also keeps the velocity it had.
template <class T>
class Animated {
    using Traits = Animatable<T>;
    static constexpr int N = Traits::size;
    using Components = std::array<double, N>;

public:
    explicit Animated(T initial = T{}, FrameClock* clock = nullptr)
        : clock_(clock ? clock : &FrameClock::current()),
          shown_(Traits::split(initial)),
          from_(shown_),
          to_(shown_),
          value_(initial),
          target_(initial) {}
    Animated(const Animated&) = delete;
    Animated& operator=(const Animated&) = delete;
    ~Animated() {
        moving_ = false;
        recount();
    }

    // The value to draw now.
    const T& value() const { return value_; }
    const T& target() const { return target_; }
    // True while the value moves (a completion may still be due after it rests).
    bool isAnimating() const { return moving_; }

    // A value that keeps moving in a rhythm of its own, one step after the
    // other (a waveform bar): it never comes to rest, so it is not counted
    // in settlingAnimations().
    void setRhythmic(bool rhythmic) {
        rhythmic_ = rhythmic;
        recount();
    }

    // Called whenever the shown value changes (typically QWidget::update).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Moves to `target` along the current transaction's curve (at once outside one).
    // `completion` runs once, when this change is logically complete: at the
    // curve's settle time, at once without a curve, never for a repeating curve.
    // The target it is already moving to leaves the motion as it is.
    void set(const T& target, std::function<void()> completion = {}) {
        animate(target, AnimationTransaction::current(), std::move(completion));
    }

    // Moves to `target` along `curve`; no curve: at once.
    void animate(const T& target, std::optional<AnimationCurve> curve,
                 std::function<void()> completion = {}) {
        const Components to = Traits::split(target);
        const double now = clock_->now();
        if (moving_ && to == to_) {
            // Already on its way there: a rebuild that sets the same target
            // changes nothing; its completion joins the running motion's.
            target_ = target;
            if (completion) completions_.push_back({start_ + curve_.settleTime(), std::move(completion)});
            return;
        }
        if (moving_) shown_ = sample(now);
        if (!curve || !(curve->settleTime() > 0)) {
            jump(to, target);
            flushCompletions(true);
            if (completion) completion();  // last: it may end this value's owner
            return;
        }
        if (!moving_ && to == shown_) {
            target_ = target;
            to_ = to;
            if (completion) completion();
            return;
        }
        const Components velocity = moving_ ? velocityAt(now) : Components{};
        from_ = shown_;
        to_ = to;
        target_ = target;
        start_ = now;
        curve_ = *curve;
        spring_ = curve_.kind() == AnimationCurve::Kind::spring && !curve_.repeatsForever();
        velocity_ = spring_ ? velocity : Components{};
        if (spring_) extra_ = detail::springWithExtraVelocity(curve_);
        restBand_ = 0;
        for (int i = 0; i < N; ++i)
            restBand_ = std::max({restBand_, std::abs(to_[i] - from_[i]), std::abs(velocity_[i]) * 0.1});
        restBand_ *= kRestFraction;
        if (completion) completions_.push_back({now + curve->settleTime(), std::move(completion)});
        moving_ = true;
        recount();
        value_ = Traits::join(shown_);
        if (!subscription_.isActive())
            subscription_ = clock_->subscribe([this](double t) { onFrame(t); });
    }

    // Jumps to `v` and stops any motion; pending completions run now.
    void setImmediately(const T& v) {
        jump(Traits::split(v), v);
        flushCompletions(true);
    }

private:
    struct Pending {
        double due;
        std::function<void()> fn;
    };

    Components sample(double t) const {
        const double tau = std::max(0.0, t - start_);
        Components out{};
        if (spring_) {
            const double p = curve_.value(tau);
            const double h = extra_->value(tau) - p;
            for (int i = 0; i < N; ++i) out[i] = from_[i] + (to_[i] - from_[i]) * p + velocity_[i] * h;
        } else {
            const double p = tau >= curve_.settleTime() ? 1.0 : curve_.value(tau);
            for (int i = 0; i < N; ++i) out[i] = from_[i] + (to_[i] - from_[i]) * p;
        }
        return out;
    }

    Components velocityAt(double t) const {
        constexpr double h = 1e-4;
        const double a = std::max(start_, t - h);
        const double b = t + h;
        const Components pa = sample(a), pb = sample(b);
        Components v{};
        for (int i = 0; i < N; ++i) v[i] = (pb[i] - pa[i]) / (b - a);
        return v;
    }

    // Timing curves end at their duration; a spring when it is close to its
    // target and nearly still.
    bool atRest(double t, const Components& x) const {
        if (curve_.repeatsForever()) return false;
        if (!spring_) return t - start_ >= curve_.settleTime();
        for (int i = 0; i < N; ++i)
            if (std::abs(x[i] - to_[i]) > restBand_) return false;
        const Components v = velocityAt(t);
        for (int i = 0; i < N; ++i)
            if (std::abs(v[i]) > restBand_ * 10) return false;
        return true;
    }

    void onFrame(double t) {
        if (moving_) {
            shown_ = sample(t);
            if (atRest(t, shown_)) {
                shown_ = to_;
                moving_ = false;
                recount();
            }
            value_ = Traits::join(shown_);
        }
        if (!moving_ && completions_.empty()) subscription_.reset();
        if (onChange_) onChange_();
        flushCompletions(false, t);  // last: a completion may end this value's owner
    }

    void jump(const Components& to, const T& target) {
        const bool changed = shown_ != to;
        moving_ = false;
        recount();
        subscription_.reset();
        from_ = to_ = shown_ = to;
        target_ = target;
        value_ = Traits::join(shown_);
        if (changed && onChange_) onChange_();
    }

    void flushCompletions(bool all, double t = 0) {
        std::vector<std::function<void()>> due;
        for (auto it = completions_.begin(); it != completions_.end();) {
            if (all || it->due <= t) {
                due.push_back(std::move(it->fn));
                it = completions_.erase(it);
            } else {
                ++it;
            }
        }
        if (!moving_ && completions_.empty()) subscription_.reset();
        for (auto& fn : due) fn();
    }

    void recount() {
        const bool settling = moving_ && !curve_.repeatsForever() && !rhythmic_;
        if (settling == counted_) return;
        counted_ = settling;
        detail::settlingCounter() += settling ? 1 : -1;
    }

    // A spring rests within this fraction of the distance it moves.
    static constexpr double kRestFraction = 0.0005;

    FrameClock* clock_;
    Components shown_, from_, to_;
    Components velocity_{};  // carried into a spring, value units per second
    T value_, target_;
    AnimationCurve curve_ = AnimationCurve::linear(0);
    std::shared_ptr<const AnimationCurve> extra_;
    bool spring_ = false;
    double start_ = 0;
    double restBand_ = 0;
    bool moving_ = false;
    bool rhythmic_ = false;
    bool counted_ = false;  // in settlingAnimations()
    std::vector<Pending> completions_;
    std::function<void()> onChange_;
    FrameClock::Subscription subscription_;
};

// Runs a change inside an animation whenever a watched value changes
// ("animate when this value changes").
template <class V>
class AnimateOnChange {
public:
    explicit AnimateOnChange(V initial, AnimationCurve curve)
        : last_(std::move(initial)), curve_(std::move(curve)) {}
    // Returns whether the value changed (and `change` ran, animated).
    bool update(const V& value, const std::function<void()>& change) {
        if (value == last_) return false;
        last_ = value;
        AnimationTransaction::Scope scope(curve_);
        if (change) change();
        return true;
    }
    const V& value() const { return last_; }

private:
    V last_;
    AnimationCurve curve_;
};

// Calls a handler when a watched value changes, with the old and new value.
template <class V>
class OnChange {
public:
    using Handler = std::function<void(const V& oldValue, const V& newValue)>;
    OnChange(V initial, Handler handler) : last_(std::move(initial)), handler_(std::move(handler)) {}
    bool update(const V& value) {
        if (value == last_) return false;
        V old = std::exchange(last_, value);
        if (handler_) handler_(old, last_);
        return true;
    }
    const V& value() const { return last_; }

private:
    V last_;
    Handler handler_;
};

}  // namespace orb::kit
